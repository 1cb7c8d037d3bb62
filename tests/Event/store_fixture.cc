/*
 * Sets up the ODBC data sources the store tests use and gives them helpers that reach the same
 * databases directly. installTestSources writes the sources once per process.
 * directConnectionString calls it first, so resetTables, currentIds and eventRows work in any
 * order without a separate setup step. Each helper opens its own SqlSession per call, so no
 * connection is kept between calls. LogCapture points the host log at a file in its own temporary
 * directory and reads the records back, filtering the store's own.
 */
#include "store_fixture.h"

#include "odbc_config.h"
#include "sqlite_database.h"

namespace fmzt::test {
namespace {

// A function-local static, so the folder is made on first use and the same SQLite file backs both
// the installed data sources and directConnectionString.
const SourceFolder& sources() {
    static const SourceFolder s;
    return s;
}

}  // namespace

void installTestSources() {
    // Set only after install has returned, so a call that leaves early leaves it false and the
    // next call tries again.
    static bool installed = false;
    if (installed) {
        return;
    }
    const SourceFolder& s = sources();
    const int port = PostgresServer::shared().port();
    auto readOnly = postgresAttributes(port, PostgresServer::kDatabase);
    readOnly.emplace_back("ReadOnly", "1");
    auto shortWait = sqliteAttributes(s.sqliteFile());
    // A copy of the SQLite attributes in which only the value of the "Timeout" key becomes 1000.
    // If there is no such key, the copy equals the default attributes.
    for (auto& [key, value] : shortWait) {
        value = key == "Timeout" ? "1000" : value;
    }
    s.install({{kSqliteSource.dsn, kSqliteDriver, sqliteAttributes(s.sqliteFile())},
               {kSqliteShortWaitSource.dsn, kSqliteDriver, shortWait},
               {kPostgresSource.dsn, kPostgresDriver, postgresAttributes(port, PostgresServer::kDatabase)},
               {kPostgresReadOnlySource.dsn, kPostgresDriver, readOnly},
               {kMariaDbSource.dsn, kMariaDbDriver,
                mariadbAttributes(MariaDbServer::shared().port(), MariaDbServer::kDatabase)}});
    installed = true;
}

std::string directConnectionString(const SourceCase& source) {
    installTestSources();
    return source.engine == Engine::kSqlite ? sqliteConnectionString(sources().sqliteFile())
                                            : serverOf(source.engine).ownerConnectionString();
}

void resetTables(const SourceCase& source, const std::vector<std::optional<std::string>>& ids) {
    SqlSession session(directConnectionString(source));
    session.execute("DELETE FROM TAVO_EVENTS");
    session.execute("DELETE FROM TAVO_CURRENT_EVENT_ID");
    for (const auto& id : ids) {
        // Each id is put between single quotes as it stands; nullopt becomes SQL NULL, so a row
        // can be stored without a value.
        session.execute("INSERT INTO TAVO_CURRENT_EVENT_ID (\"CURRENT_EVENT_ID\") VALUES (" +
                        (id ? "'" + *id + "'" : std::string("NULL")) + ")");
    }
}

std::vector<std::optional<std::string>> currentIds(const SourceCase& source) {
    SqlSession session(directConnectionString(source));
    std::vector<std::optional<std::string>> out;
    for (const Row& row : session.query("SELECT \"CURRENT_EVENT_ID\" FROM TAVO_CURRENT_EVENT_ID")) {
        out.push_back(row[0]);
    }
    return out;
}

std::vector<Row> eventRows(const SourceCase& source) {
    SqlSession session(directConnectionString(source));
    return session.query(
        "SELECT \"EVENT_ID\", \"OBJECT_KEY\", \"OBJECT_NAME\", \"OBJECT_VERB\", \"EVENT_PRIORITY\", "
        "\"EVENT_STATUS\", "
        "\"EVENT_COMMENT\" FROM TAVO_EVENTS ORDER BY \"EVENT_ID\"");
}

LogCapture::LogCapture() {
    logEverythingTo(dir_.path() / "store.log");
}

std::vector<LogRecord> LogCapture::records() const {
    return readLogRecords(dir_.path() / "store.log");
}

std::string LogCapture::storeText() const {
    std::string out;
    for (const LogRecord& r : records()) {
        // Only records whose file is "EventFacilitiesDll/Event" are kept, each followed by a
        // newline, so a check can search across record boundaries.
        if (r.file == "EventFacilitiesDll/Event") {
            out += r.text + "\n";
        }
    }
    return out;
}

}  // namespace fmzt::test
