// fmzt init-db against real data sources: it makes what is missing, keeps
// what is there, refuses a table the module could not use, and says why a
// data source cannot be reached without showing the password.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "fmzt_process.h"
#include "odbc_config.h"
#include "sql_session.h"
#include "temp_dir.h"
#include "test_databases.h"

namespace fmzt::test {
namespace {

class InitDbTest : public ::testing::TestWithParam<Backend> {
protected:
    // dir_ is declared first, so the empty database can be made inside it.
    InitDbTest() : db_(makeEmptyDatabase(GetParam(), dir_.path())) {}

    // init-db on the test's data source; the password travels in the
    // environment.
    ToolRun initDb() const {
        Environment env = db_.odbcEnvironment();
        // The password travels in FMZT_DB_PASSWORD instead of the arguments. Every run checks that
        // the password appears on neither output stream.
        env.emplace_back("FMZT_DB_PASSWORD", db_.password);
        const std::vector<std::string> args{"init-db", "--dsn", ToolDatabase::kDataSource, "--user",
                                            db_.user};
        ToolRun run = runFmzt(args, dir_.path(), env);
        // An empty password would match at any position, so the leak check is skipped for it.
        if (!db_.password.empty()) {
            EXPECT_EQ(run.out.find(db_.password), std::string::npos) << run.out;
            EXPECT_EQ(run.err.find(db_.password), std::string::npos) << run.err;
        }
        return run;
    }

    // Returns the one value a query yields, with NULL given as the text "NULL". Any other shape of
    // result yields "not one value", so a wrong row count fails the comparison instead of
    // throwing.
    std::string single(const std::string& sql) {
        const std::vector<Row> rows = session().query(sql);
        return rows.size() == 1 && rows[0].size() == 1 ? rows[0][0].value_or("NULL") : "not one value";
    }

    SqlSession& session() {
        // Opened lazily, so a test that never queries never connects. Once made, the session is
        // kept for the rest of the test.
        if (!session_) {
            session_ = std::make_unique<SqlSession>(db_.connectionString);
        }
        return *session_;
    }

    TempDir dir_;
    ToolDatabase db_;
    std::unique_ptr<SqlSession> session_;
};

TEST_P(InitDbTest, MakesTheTablesThenKeepsThemAndTheirRows) {
    const ToolRun first = initDb();
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    for (const char* done : {"TAVO_EVENTS created", "index TAVO_EVENTS_PENDING created",
                             "TAVO_CURRENT_EVENT_ID created", "TAVO_CURRENT_EVENT_ID: first row inserted"}) {
        EXPECT_NE(first.out.find(done), std::string::npos) << done << "\n" << first.out;
    }
    // The first run seeds the counter with 1.
    EXPECT_EQ(single("SELECT \"CURRENT_EVENT_ID\" FROM TAVO_CURRENT_EVENT_ID"), "1");

    // The tables in use: an event recorded, the counter moved on.
    session().execute(
        "INSERT INTO TAVO_EVENTS (\"EVENT_ID\", \"OBJECT_NAME\", \"EVENT_STATUS\") VALUES ('41', "
        "'Customer', '0')");
    // Adds event 41 and moves the counter to 42. A second run that recreated or reseeded either
    // table would lose these values, and the checks below would catch it.
    session().execute("UPDATE TAVO_CURRENT_EVENT_ID SET \"CURRENT_EVENT_ID\" = '42'");

    const ToolRun second = initDb();
    ASSERT_EQ(second.status, 0) << second.out << second.err;
    for (const char* kept :
         {"TAVO_EVENTS exists, kept", "index TAVO_EVENTS_PENDING exists, kept",
          "TAVO_CURRENT_EVENT_ID exists, kept", "TAVO_CURRENT_EVENT_ID holds 1 row, kept"}) {
        EXPECT_NE(second.out.find(kept), std::string::npos) << kept << "\n" << second.out;
    }
    // The second run must not report anything as created.
    EXPECT_EQ(second.out.find("created"), std::string::npos) << second.out;
    EXPECT_EQ(single("SELECT \"CURRENT_EVENT_ID\" FROM TAVO_CURRENT_EVENT_ID"), "42");
    EXPECT_EQ(single("SELECT \"OBJECT_NAME\" FROM TAVO_EVENTS WHERE \"EVENT_ID\" = '41'"), "Customer");
    // Exactly the one inserted row remains, so the table was neither emptied nor refilled.
    EXPECT_EQ(single("SELECT COUNT(*) FROM TAVO_EVENTS"), "1");
}

TEST_P(InitDbTest, GivesAnEmptyCounterTableItsRow) {
    // A counter table with the right column but no row. init-db must keep the table and still
    // insert the starting value 1.
    session().execute("CREATE TABLE TAVO_CURRENT_EVENT_ID (\"CURRENT_EVENT_ID\" VARCHAR(255))");

    const ToolRun run = initDb();

    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("TAVO_CURRENT_EVENT_ID exists, kept"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("TAVO_CURRENT_EVENT_ID: first row inserted"), std::string::npos) << run.out;
    EXPECT_EQ(single("SELECT \"CURRENT_EVENT_ID\" FROM TAVO_CURRENT_EVENT_ID"), "1");
}

TEST_P(InitDbTest, RefusesATableWithoutTheModulesColumnsAndMakesNothing) {
    // Quoted like the module's own names, so both databases see EVENT_ID
    // and OBJECT_KEY and nothing else.
    session().execute("CREATE TABLE TAVO_EVENTS (\"EVENT_ID\" VARCHAR(255), \"OBJECT_KEY\" VARCHAR(255))");

    const ToolRun run = initDb();

    EXPECT_EQ(run.status, 1) << run.out << run.err;
    // The error names the data source and lists the six columns the module needs that the table
    // lacks.
    EXPECT_NE(run.err.find("TAVO_EVENTS exists in data source '" + std::string(ToolDatabase::kDataSource) +
                           "' without the columns OBJECT_NAME, OBJECT_VERB, EVENT_PRIORITY, EVENT_TIME, "
                           "EVENT_STATUS, EVENT_COMMENT"),
              std::string::npos)
        << run.err;
    // Querying the counter table must throw because the table still does not exist. This shows
    // that refusing TAVO_EVENTS stopped init-db before it made anything.
    EXPECT_THROW(session().query("SELECT * FROM TAVO_CURRENT_EVENT_ID"), std::runtime_error)
        << "init-db made a table although another one was refused";
}

INSTANTIATE_TEST_SUITE_P(Backends, InitDbTest, ::testing::Values(Backend::kSqlite, Backend::kPostgres),
                         [](const auto& test) { return std::string(backendName(test.param)); });

TEST(InitDbPostgresTest, SaysTheLoginWasRefusedWithoutShowingThePassword) {
    const TempDir dir;
    const ToolDatabase db = makeEmptyDatabase(Backend::kPostgres, dir.path());
    // The wrong password contains a semicolon, the character that separates fields in an ODBC
    // connection string.
    const std::string wrong = "Wr0ng;secret";
    // This time the password comes through --password-file, with a trailing newline in the file.
    const std::filesystem::path passwordFile = dir.write("password", wrong + "\n");

    const ToolRun run = runFmzt({"init-db", "--dsn", ToolDatabase::kDataSource, "--user", db.user,
                                 "--password-file", passwordFile.string()},
                                dir.path(), db.odbcEnvironment());

    EXPECT_EQ(run.status, 1);
    // The PostgreSQL driver reports a refused login under the generic
    // state 08001; its own message says why, the password masked in it.
    EXPECT_NE(
        run.err.find("cannot connect to data source '" + std::string(ToolDatabase::kDataSource) + "': "),
        std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("password authentication failed"), std::string::npos) << run.err;
    // Looking for the start of the password catches any part of it that escapes masking, on either
    // stream.
    EXPECT_EQ((run.out + run.err).find("Wr0ng"), std::string::npos) << run.out << run.err;
}

// Against a server that takes the connection and never answers, init-db
// and events give up after the login timeout the module uses.
TEST(ToolTimeoutTest, GiveUpOnAServerThatNeverAnswers) {
    const TempDir dir;
    // A loopback listener on port 0, so the system picks a free port, which getsockname reads
    // back. Connections wait in its backlog, but nothing ever reads from or answers them.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // Defines data source fmzt_silent with the PostgreSQL driver aimed at the silent port.
    installOdbcConfig(
        dir.path(),
        {false, {{"fmzt_silent", kPostgresDriver, postgresAttributes(ntohs(address.sin_port), "events")}}});
    dir.write("conf/zenTavo.cnf",
              "ODBC Name = fmzt_silent\ndb user = u\ndb password = p\nzentavo id = 0.0.0.1 /service/z 1 0\n"
              "log level = 1\nlog file = fmzt.log\n");
    // ODBCSYSINI and ODBCINI make the driver manager read the test's own ini files in place of the
    // system ones.
    const Environment env{{"ODBCSYSINI", dir.path().string()},
                          {"ODBCINI", (dir.path() / "odbc.ini").string()},
                          {"FMZT_DB_PASSWORD", "p"}};
    // Both commands that connect are tried: init-db through --dsn and events through
    // conf/zenTavo.cnf. Each must return status 1 with a connection error rather than hang.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"init-db", "--dsn", "fmzt_silent"}, {"events", "--config", "conf"}}) {
        const ToolRun run = runFmzt(args, dir.path(), env);
        EXPECT_EQ(run.status, 1) << describe(args) << "\n" << run.err;
        EXPECT_NE(run.err.find("cannot connect to data source 'fmzt_silent'"), std::string::npos)
            << describe(args) << "\n"
            << run.err;
    }
    ::close(listener);
}

TEST(InitDbUsageTest, SaysWhatItCannotUse) {
    const TempDir dir;
    const Environment odbc{{"ODBCSYSINI", dir.path().string()},
                           {"ODBCINI", (dir.path() / "odbc.ini").string()}};
    // An empty ODBCSYSINI leaves no folder for odbc.ini, which --sqlite needs unless --odbc-dir
    // names one.
    const Environment noOdbcFolder{{"ODBCSYSINI", ""}};
    // The password "a" occurs throughout ordinary message text. The case that uses it expects the
    // message whole, so masking every "a" would fail that case.
    Environment withPasswordA = odbc;
    withPasswordA.emplace_back("FMZT_DB_PASSWORD", "a");
    const struct {
        const char* name;
        std::vector<std::string> args;
        Environment env;
        int status;
        const char* message;
    } cases[] = {
        {"data source not defined",
         {"init-db", "--dsn", "fmzt_nowhere"},
         odbc,
         1,
         "data source 'fmzt_nowhere' is not defined in the odbc.ini files"},
        {"no folder for odbc.ini",
         {"init-db", "--sqlite", "events.db"},
         noOdbcFolder,
         1,
         "--sqlite writes odbc.ini: name its folder with --odbc-dir DIR or set ODBCSYSINI"},
        {"database in a missing folder",
         {"init-db", "--sqlite", "missing/events.db"},
         odbc,
         1,
         "/missing of missing/events.db does not exist"},
        {"password file missing",
         {"init-db", "--password-file", "nowhere"},
         odbc,
         1,
         "cannot read the password file nowhere"},
        {"a password that is a letter of the message",
         {"init-db", "--dsn", "fmzt_nowhere"},
         withPasswordA,
         1,
         "data source 'fmzt_nowhere' is not defined in the odbc.ini files"},
        {"empty data source name",
         {"init-db", "--dsn", ""},
         withPasswordA,
         2,
         "--dsn: needs a data source name, not an empty one"},
    };
    // Every case shares one folder and runs in order, so the file check after the loop covers
    // files that any of them might have written.
    for (const auto& c : cases) {
        const ToolRun run = runFmzt(c.args, dir.path(), c.env);
        EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << "\n" << run.err;
    }
    // An empty name would have made the driver manager write the login,
    // password included, into a file named after the connection string.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        // A file whose name holds PWD= would be a connection string written to disk.
        EXPECT_EQ(entry.path().filename().string().find("PWD="), std::string::npos) << entry.path();
    }
}

// --sqlite defines the data source next to what others wrote in the same
// files, and never redefines a name that points elsewhere.
TEST(InitDbSqliteTest, AddsItsDataSourceAndDriverAndLeavesOtherEntriesAlone) {
    const TempDir dir;
    // Entries written by someone else. After init-db appends its own, both files must still start
    // with these entries unchanged.
    const std::string othersDrivers = "[ODBC]\nPooling=No\n\n[Other Driver]\nDriver=/opt/other.so\n";
    const std::string othersSources = "[other_source]\nDriver=Other Driver\nDatabase=/srv/other.db\n";
    dir.write("odbcinst.ini", othersDrivers);
    dir.write("odbc.ini", othersSources);
    const std::vector<std::string> args{"init-db", "--sqlite", "events.db", "--odbc-dir",
                                        dir.path().string()};

    const ToolRun first = runFmzt(args, dir.path());
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    const std::string drivers = readFile(dir.path() / "odbcinst.ini");
    const std::string sources = readFile(dir.path() / "odbc.ini");
    EXPECT_TRUE(drivers.starts_with(othersDrivers)) << drivers;
    EXPECT_NE(drivers.find("[FmZt SQLite3]\nDriver="), std::string::npos) << drivers;
    // The driver entry written for SQLite carries DontDLClose=1.
    EXPECT_NE(drivers.find("DontDLClose=1"), std::string::npos) << drivers;
    EXPECT_TRUE(sources.starts_with(othersSources)) << sources;
    // The data source records the database path made absolute against the working directory:
    // "events.db" run in dir becomes dir/events.db.
    EXPECT_NE(
        sources.find("[fmzt_events]\nDriver=FmZt SQLite3\nDatabase=" + (dir.path() / "events.db").string()),
        std::string::npos)
        << sources;

    // A second identical run finds its own entry and keeps it.
    const ToolRun again = runFmzt(args, dir.path());
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_NE(again.out.find("odbc.ini: data source 'fmzt_events' found, kept"), std::string::npos)
        << again.out;

    // The same name with another database file is refused with status 1. Both ini files stay byte
    // for byte as they were, and other.db is never created.
    const ToolRun elsewhere =
        runFmzt({"init-db", "--sqlite", "other.db", "--odbc-dir", dir.path().string()}, dir.path());
    EXPECT_EQ(elsewhere.status, 1);
    EXPECT_NE(elsewhere.err.find("defines data source 'fmzt_events' already"), std::string::npos)
        << elsewhere.err;
    EXPECT_EQ(readFile(dir.path() / "odbc.ini"), sources);
    EXPECT_EQ(readFile(dir.path() / "odbcinst.ini"), drivers);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "other.db"));
}

TEST(InitDbSqliteTest, WritesANewOdbcinstIniWithoutPooling) {
    const TempDir dir;
    // With no --odbc-dir, ODBCSYSINI supplies the folder, and init-db writes odbcinst.ini there
    // from nothing.
    const ToolRun run =
        runFmzt({"init-db", "--sqlite", "events.db"}, dir.path(), {{"ODBCSYSINI", dir.path().string()}});

    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::string drivers = readFile(dir.path() / "odbcinst.ini");
    // A fresh odbcinst.ini starts with an [ODBC] section that turns pooling off.
    EXPECT_TRUE(drivers.starts_with("[ODBC]\nPooling=No\n")) << drivers;
    EXPECT_NE(drivers.find("DontDLClose=1"), std::string::npos) << drivers;
    // The same run also creates the event tables and reports them ready.
    EXPECT_NE(run.out.find("the event tables are ready"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace fmzt::test
