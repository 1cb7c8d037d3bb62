// What the reliability tests share: the data sources of this process
// (SQLite and the throwaway PostgreSQL, without the driver manager's
// connection pooling, as the project's setup writes them), a working folder with zenTavo.cnf and
// event_code.txt, requests that fire one event each, the soundness checks
// of the event tables, and host processes (`fmzt run`) started on request
// files.
//
// Every request built here is for the object "0.0.0.1 /account N 0" (key
// "0.0.0.1 /account N") and fires exactly one event "Account.<verb>" with
// priority 1, 2 or 3, chosen by the request through field 31.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host_log.h"
#include "pcm.h"
#include "postgres_server.h"
#include "sql_session.h"
#include "tcp_relay.h"
#include "temp_dir.h"
#include "test_sources.h"

namespace fmzt::test {

using Database = TestSource;

inline constexpr Database kSqlite{"SQLite", "rel_sqlite", "", "", false};
inline constexpr Database kPostgres{"PostgreSQL", "rel_pg", kWriterRole.name, kWriterRole.password, true};
// The same servers, databases without the event tables.
inline constexpr Database kBareSqlite{"SQLite without tables", "rel_sqlite_bare", "", "", false};
inline constexpr Database kBarePostgres{"PostgreSQL without tables", "rel_pg_bare", kWriterRole.name,
                                        kWriterRole.password, true};
// The PostgreSQL database of kPostgres, reached through postgresRelay().
inline constexpr Database kRelayedPostgres{"PostgreSQL through a relay", "rel_pg_relay", kWriterRole.name,
                                           kWriterRole.password, true};

// Writes odbc.ini and odbcinst.ini and starts PostgreSQL, once per
// process.
void installSources();
// The relay in front of the server of kRelayedPostgres, forwarding unless
// a test switches it.
TcpRelay& postgresRelay();
// A connection string reaching the database behind a data source directly,
// as its owner.
std::string adminConnectionString(const Database& database);
// A plain session on the database behind a data source, as its owner.
SqlSession& adminSession(const Database& database);
// Sends the events of the spool file meant for the database to it, as
// `fmzt spool --flush` does, through this process's store; true when none
// is left for it.
bool flushSpool(const std::filesystem::path& spool, const Database& database);
// Empties TAVO_EVENTS and stores '1' as CURRENT_EVENT_ID.
void resetEventTables(const Database& database);

// The rows of TAVO_EVENTS, all eight columns in the store's order
// (EVENT_TIME as text), ordered by EVENT_ID as a number.
std::vector<Row> eventRows(const Database& database);
std::string currentEventId(const Database& database);
// What is wrong with the tables, one text per fault: a row with a NULL
// column (every request here gives every value), an EVENT_ID held by two
// rows, a counter not above every EVENT_ID. Empty when sound.
std::vector<std::string> tableFaults(const std::vector<Row>& rows, const std::string& counter);
// The rows whose OBJECT_KEY is the key of object.
std::vector<Row> rowsOf(const std::vector<Row>& rows, int object);

inline constexpr const char* kConnectorUser = "0.0.0.1 /service/zentavo 1 0";
std::string objectKey(int object);
// A create of the object whose event gets the priority (1 to 3).
std::string requestText(int object, int priority = 3);
// Three rules for /account creates, one per priority, naming the event
// Account.<verb>.
std::string ruleText(const std::string& verb = "Create");

// Whether a level 1 "EVENT SPOOLED" record names the object's key.
bool spoolReported(const std::vector<LogRecord>& records, int object);
// The identifiers the "eventId = |...|" records of the log handed out.
std::vector<std::string> handedOutIds(const std::vector<LogRecord>& records);

// The "database budget" of writeConfig: the tests that are not about the
// budget give a healthy database, on a machine loaded by sanitizers and
// parallel tests, more than the shipped 300 ms, so that it is never taken
// for a sick one.
inline constexpr const char* kGenerousBudget = "10000";

// A folder with the files the module reads for every request; its log
// file lies in it.
class Workspace {
public:
    Workspace();
    // spool, when given, is the value of "event spool"; without it the
    // spool lies beside the log file.
    void writeConfig(const Database& database, const std::string& logLevel = "3",
                     const std::optional<std::string>& spool = std::nullopt) const;
    void writeConfig(const std::string& dsn, const std::string& user, const std::string& password,
                     const std::string& logLevel,
                     const std::optional<std::string>& spool = std::nullopt) const;
    // What writeConfig writes.
    std::string configText(const Database& database, const std::string& logLevel = "3",
                           const std::optional<std::string>& spool = std::nullopt,
                           const std::string& budget = kGenerousBudget) const;
    void writeRules(const std::string& rules) const;
    std::filesystem::path write(const std::string& name, const std::string& contents) const;
    std::filesystem::path path() const { return dir_.path(); }
    std::filesystem::path logFile() const { return dir_.path() / "fmzt.log"; }
    std::filesystem::path spoolFile() const { return dir_.path() / "fmzt.log.spool"; }
    std::vector<LogRecord> log() const;
    // Empties the log file; the host keeps appending to it.
    void clearLog() const;

private:
    TempDir dir_;
};

struct Answer {
    pin_errbuf_t ebuf{};
    bool returnedFlist = false;
    bool isError() const { return ebuf.code != PIN_ERR_NONE; }
};

// The pipeline linked into this process, called as the entry calls it,
// with the working directory and ZT_PORTAL_PATH of a Workspace. The
// process-wide store is closed and the circuit breakers closed before and
// after each test, so no test inherits another's connection or outage.
class InProcessTest : public ::testing::Test {
protected:
    InProcessTest();
    ~InProcessTest() override;

    Answer call(const std::string& request) const;

    Workspace work_;

private:
    ScopedCwd cwd_;
};

// A host process: `fmzt run` loading the built module on one request file
// per request, in its own Workspace (configured for database), which also
// receives its standard output. The held requests follow the others; the
// process waits before the first of them (a named pipe) until release().
class HostProcess {
public:
    HostProcess(const Database& database, const std::vector<std::string>& requests,
                const std::vector<std::string>& held = {}, const std::string& logLevel = "3",
                const std::optional<std::string>& spool = std::nullopt);
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    void start();
    void release();
    // Waits until the process reaches its held requests, having answered
    // all the others, and kills it there (SIGKILL).
    void killAtHeld();
    // Waits for the process; true when it exited with status 0.
    bool finish();
    // How the process ended ("killed by signal 11"), then its standard output.
    std::string output() const;
    const Workspace& workspace() const { return work_; }

private:
    Workspace work_;
    std::vector<std::string> files_;
    std::string pipe_;
    std::string firstHeld_;
    pid_t pid_ = -1;
    std::string ending_;  // how the process ended, for output()
};

}  // namespace fmzt::test
