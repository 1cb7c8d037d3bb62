// The store's kept connection: one ODBC connection with what connecting
// read of the data source and the statements prepared on it, kept from one
// request to the next.
//
// A session belongs to the process that opened it. After a fork the child
// must never touch it: abandon() forgets the handles without disconnecting,
// which would end the parent's connection on the server.
//
// Errors raise DatabaseError.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Event/odbc_handles.h"
#include "Event/prepared_statement.h"
#include "Event/statement_text.h"

namespace fmzt {

// What connecting read from the data source for the store's statements.
struct DataSourceTraits {
    char identifierQuote = ' ';
    bool readOnly = true;
    // The server bounds every statement of the session itself, so the
    // statements need no timeout of their own.
    bool serverTimeout = false;
    CounterIncrement counterIncrement = CounterIncrement::None;
    // An SQLite file: no server, nothing on the network; the only wait is
    // for another connection's lock.
    bool local = false;
};

class StoreSession {
public:
    using Clock = std::chrono::steady_clock;

    // Connects with connectionString and reads the data source's traits.
    // With waitLimit, the login timeout and every wait of the session's
    // statements are cut to it (see boundWaits); without, the login and
    // the statements get the fixed bounds of timeouts.h and an SQLite data
    // source keeps its own busy timeout.
    StoreSession(const OdbcEnvironment& environment, std::string connectionString,
                 std::optional<std::chrono::milliseconds> waitLimit = std::nullopt);
    ~StoreSession();
    StoreSession(const StoreSession&) = delete;
    StoreSession& operator=(const StoreSession&) = delete;

    const std::string& connectionString() const { return connectionString_; }
    const DataSourceTraits& traits() const { return traits_; }
    bool ownedByThisProcess() const;
    Clock::duration idleFor() const { return Clock::now() - lastUsed_; }
    void markUsed() { lastUsed_ = Clock::now(); }
    // Whether the driver reports the connection lost (SQL_ATTR_CONNECTION_DEAD).
    bool reportedDead() const;
    // Forgets the connection and its statements without releasing them.
    void abandon();
    // Cuts the server's statement_timeout (PostgreSQL) or the busy timeout
    // (SQLite) to what is left of the request's time, in milliseconds. The
    // setting costs a statement, so it is changed only when it is above
    // what is left or below half of it. Other drivers keep the whole
    // seconds set when their statements were prepared.
    void boundWaits(std::chrono::milliseconds left);

    // The statement of this text, prepared on first use and kept.
    PreparedStatement& statement(const std::string& text, const std::vector<ParameterType>& parameters,
                                 std::size_t resultColumns);
    // The SQL types of these columns of table, as the data source describes
    // them; read once per table.
    const std::vector<ParameterType>& columnTypes(const std::string& table,
                                                  const std::vector<std::string>& columns);

private:
    std::string connectionString_;
    std::unique_ptr<OdbcConnection> connection_;
    DataSourceTraits traits_;
    pid_t owner_;
    Clock::time_point lastUsed_;
    SQLULEN statementTimeoutSeconds_;
    // The server's or the busy timeout as last set; nullopt when not set.
    std::optional<std::chrono::milliseconds> waitLimit_;
    std::map<std::string, std::unique_ptr<PreparedStatement>> statements_;
    std::map<std::string, std::vector<ParameterType>> columnTypes_;
};

}  // namespace fmzt
