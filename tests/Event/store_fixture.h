// What the event store tests share: the data sources of this test
// executable (written once, PostgreSQL and MariaDB started once), fresh
// tables per test, and the store's log records.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host_log.h"
#include "mariadb_server.h"
#include "postgres_server.h"
#include "sql_session.h"
#include "test_sources.h"

namespace fmzt::test {

// A data source the store connects to; directConnectionString reaches the
// same database directly.
using SourceCase = TestSource;

inline constexpr SourceCase kSqliteSource{"SQLite", "fmzt_sqlite", "", "", Engine::kSqlite};
// The same database, waiting at most 1 s for another connection's lock.
inline constexpr SourceCase kSqliteShortWaitSource{"SQLite, short busy timeout", "fmzt_sqlite_short", "", "",
                                                   Engine::kSqlite};
inline constexpr SourceCase kPostgresSource{"PostgreSQL", "fmzt_pg", kWriterRole.name, kWriterRole.password,
                                            Engine::kPostgres};
inline constexpr SourceCase kMariaDbSource{"MariaDB", "fmzt_maria", kWriterRole.name, kWriterRole.password,
                                           Engine::kMariaDb};
// The same database, the data source set read-only in the driver.
inline constexpr SourceCase kPostgresReadOnlySource{
    "PostgreSQL read-only", "fmzt_pg_readonly", kWriterRole.name, kWriterRole.password, Engine::kPostgres};

// Writes odbc.ini and odbcinst.ini (no pooling) on first use.
void installTestSources();
std::string directConnectionString(const SourceCase& source);

// Empties both tables and stores the given CURRENT_EVENT_ID rows.
void resetTables(const SourceCase& source, const std::vector<std::optional<std::string>>& currentIds);
std::vector<std::optional<std::string>> currentIds(const SourceCase& source);
// The text columns of TAVO_EVENTS in store order without EVENT_TIME,
// ordered by EVENT_ID.
std::vector<Row> eventRows(const SourceCase& source);

// Sends the host's log to a file of its own at level 3 for its lifetime.
class LogCapture {
public:
    LogCapture();
    std::vector<LogRecord> records() const;
    // The store's records joined, for "contains" checks.
    std::string storeText() const;

private:
    TempDir dir_;
};

}  // namespace fmzt::test
