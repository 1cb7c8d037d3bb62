// fmzt check --db: the event database as the module uses it, on each
// backend. Each case breaks one thing the module needs and expects the
// finding that names it; every run leaves the data as it was.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "fmzt_process.h"
#include "sql_session.h"
#include "temp_dir.h"
#include "test_databases.h"

namespace fmzt::test {
namespace {

// Label the tool puts in front of every database finding and summary; the data source name inside
// it is the one the refused-login test expects in quotes.
constexpr const char* kSource = "data source fmzt_tool_test";

// An event database with the shipped schema, one event and the counter,
// and a zenTavo.cnf naming it, in a folder of its own.
struct EventDatabase {
    // Members are built in declaration order, so dir must come before db, whose database lives in
    // dir.path(), and db before session, which opens db.connectionString.
    explicit EventDatabase(Backend backend)
        : kind(backend), db(makeEmptyDatabase(backend, dir.path())), session(db.connectionString) {
        // Gives each case the shipped tables with one event, and writes the configuration with the
        // database's real password so that a check can log in.
        reset();
        writeConfig(db.password);
        // A one-rule table beside the configuration, for a check that reads from this folder.
        dir.write("event_code.txt", "/account | C | 11 | 16 | 16 exists | Account.Create | 2 | x\n");
    }

    // The tables made afresh from the shipped schema, with one event.
    void reset() {
        // IF EXISTS lets reset run after any case, including one that already dropped TAVO_EVENTS
        // or left the schema half broken.
        session.execute("DROP TABLE IF EXISTS TAVO_EVENTS");
        session.execute("DROP TABLE IF EXISTS TAVO_CURRENT_EVENT_ID");
        session.executeScript(shippedSchema(kind));
        // One row gives everything() something to compare, so a check that wrote to or deleted
        // from TAVO_EVENTS would show up.
        session.execute(
            "INSERT INTO TAVO_EVENTS (\"EVENT_ID\", \"OBJECT_KEY\", \"OBJECT_NAME\", \"OBJECT_VERB\", "
            "\"EVENT_PRIORITY\", \"EVENT_STATUS\") VALUES ('7', '0.0.0.1 /account 1', 'Account', 'Create', "
            "'2', '0')");
    }

    // Takes the password as a parameter so that a test can write a wrong one while every other key
    // keeps the database's own value.
    void writeConfig(const std::string& password) const {
        dir.write("zenTavo.cnf", std::string("ODBC Name = ") + ToolDatabase::kDataSource +
                                     "\ndb user = " + db.user + "\ndb password = " + password +
                                     "\nzentavo id = 0.0.0.1 /service/zentavo 1 0\nlog level = 1\n"
                                     "log file = fmzt.log\n");
    }

    void execute(const std::string& sql) { session.execute(sql); }

    // Every row of both tables, a table that cannot be read as no row, to
    // see that a check changed nothing.
    std::vector<Row> everything() {
        std::vector<Row> rows;
        for (const char* sql :
             {"SELECT * FROM TAVO_EVENTS ORDER BY 1", "SELECT * FROM TAVO_CURRENT_EVENT_ID"}) {
            // A table that a case dropped throws here; swallowing the error lets the "no events
            // table" case still compare before and after.
            try {
                for (Row& row : session.query(sql)) {
                    rows.push_back(row);
                }
            } catch (const std::runtime_error&) {
            }
        }
        return rows;
    }

    // Runs the tool in dir with "--config ." so that it reads the zenTavo.cnf written there, using
    // the database's own ODBC environment.
    ToolRun check() const {
        return runFmzt({"check", "--db", "--config", "."}, dir.path(), db.odbcEnvironment());
    }

    Backend kind;
    TempDir dir;
    ToolDatabase db;
    SqlSession session;
};

class CheckDbTest : public ::testing::TestWithParam<Backend> {};

TEST_P(CheckDbTest, AnIntactDatabaseHasNoProblemAndKeepsItsData) {
    EventDatabase events(GetParam());
    const std::vector<Row> before = events.everything();
    const ToolRun run = events.check();
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find(std::string(kSource) + ": no problems found\n"), std::string::npos) << run.out;
    // Equal row lists before and after show that the check wrote nothing.
    EXPECT_EQ(events.everything(), before);
}

TEST_P(CheckDbTest, NamesWhatTheModuleWouldMissAndKeepsTheData) {
    struct Case {
        const char* name;
        std::vector<std::string> breaking;
        std::string finding;
    };
    // Findings that end in ": " are prefixes, because the driver's reason follows them and differs
    // between backends.
    const Case cases[] = {
        {"no events table", {"DROP TABLE TAVO_EVENTS"}, "error: table TAVO_EVENTS cannot be read: "},
        {"a column missing",
         {"ALTER TABLE TAVO_EVENTS DROP COLUMN \"EVENT_COMMENT\""},
         "error: table TAVO_EVENTS has no column EVENT_COMMENT the module can read: "},
        {"no counter row",
         {"DELETE FROM TAVO_CURRENT_EVENT_ID"},
         "error: TAVO_CURRENT_EVENT_ID holds no row: the module cannot hand out an event identifier"},
        {"two counter rows",
         {"INSERT INTO TAVO_CURRENT_EVENT_ID VALUES ('9')"},
         "error: TAVO_CURRENT_EVENT_ID holds 2 rows: the module needs exactly one"},
        {"counter not a number",
         {"UPDATE TAVO_CURRENT_EVENT_ID SET \"CURRENT_EVENT_ID\" = 'next'"},
         "error: TAVO_CURRENT_EVENT_ID's CURRENT_EVENT_ID is 'next', not a decimal number"},
        {"no unique pending index",
         {"DROP INDEX TAVO_EVENTS_ONE_PENDING"},
         "error: TAVO_EVENTS takes two pending events of the same object name, key and verb"},
        {"a unique index on all events",
         {"DROP INDEX TAVO_EVENTS_ONE_PENDING",
          "CREATE UNIQUE INDEX TAVO_EVENTS_ONE ON TAVO_EVENTS (\"OBJECT_NAME\", \"OBJECT_KEY\", "
          "\"OBJECT_VERB\")"},
         "error: TAVO_EVENTS refuses two handled events of the same object name, key and verb"},
    };
    // One database serves every case; reset at the top of each pass undoes the previous case's
    // damage before the next one breaks something.
    EventDatabase events(GetParam());
    for (const Case& c : cases) {
        events.reset();
        for (const std::string& sql : c.breaking) {
            events.execute(sql);
        }
        const std::vector<Row> before = events.everything();
        const ToolRun run = events.check();
        // A status of 1 means the check found at least one error.
        EXPECT_EQ(run.status, 1) << c.name << "\n" << run.out << run.err;
        EXPECT_NE(run.out.find(std::string(kSource) + ": " + c.finding), std::string::npos) << c.name << "\n"
                                                                                            << run.out;
        EXPECT_EQ(events.everything(), before) << c.name;
    }
}

// backendName turns each parameter into the test name's suffix, so a failure names its backend.
INSTANTIATE_TEST_SUITE_P(Backends, CheckDbTest, ::testing::Values(Backend::kSqlite, Backend::kPostgres),
                         [](const auto& test) { return std::string(backendName(test.param)); });

// A right the module uses, taken away, is named with the driver's reason.
TEST(CheckDbPostgresTest, NamesARightTheUserLacks) {
    // Revoking a right works only on PostgreSQL, so this test does not take the backend parameter.
    EventDatabase events(Backend::kPostgres);
    struct Case {
        const char* revoke;
        const char* finding;
    } cases[] = {
        {"REVOKE INSERT ON TAVO_EVENTS FROM fmzt_tool",
         "error: user 'fmzt_tool' may not INSERT into TAVO_EVENTS: "},
        {"REVOKE UPDATE ON TAVO_EVENTS FROM fmzt_tool",
         "error: user 'fmzt_tool' may not UPDATE TAVO_EVENTS: "},
        {"REVOKE UPDATE ON TAVO_CURRENT_EVENT_ID FROM fmzt_tool",
         "error: user 'fmzt_tool' may not UPDATE TAVO_CURRENT_EVENT_ID: "},
    };
    for (const auto& c : cases) {
        events.execute(c.revoke);
        const std::vector<Row> before = events.everything();
        const ToolRun run = events.check();
        EXPECT_EQ(run.status, 1) << c.revoke << "\n" << run.out << run.err;
        EXPECT_NE(run.out.find(std::string(kSource) + ": " + c.finding), std::string::npos)
            << c.revoke << "\n"
            << run.out;
        // The driver's own reason must appear after the finding, not only the tool's wording.
        EXPECT_NE(run.out.find("permission denied"), std::string::npos) << run.out;
        EXPECT_EQ(events.everything(), before) << c.revoke;
        // Restores the rights so that each case lacks only the right it revokes itself.
        events.execute("GRANT ALL ON TAVO_EVENTS, TAVO_CURRENT_EVENT_ID TO fmzt_tool");
    }
}

// A refused login shows the driver's own message, so the operator sees
// why; the password's text never shows.
TEST(CheckDbPostgresTest, ARefusedLoginShowsTheDriversMessageWithoutThePassword) {
    EventDatabase events(Backend::kPostgres);
    const std::string wrong = "Wr0ng;secret";
    // A wrong password in the configuration, on a database that would otherwise accept the login.
    events.writeConfig(wrong);
    const ToolRun run = events.check();
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(
        run.out.find(std::string(kSource) + ": error: cannot connect to data source 'fmzt_tool_test': "),
        std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("password authentication failed"), std::string::npos) << run.out;
    // Searches stdout and stderr together, so the password text may appear in neither.
    EXPECT_EQ((run.out + run.err).find("Wr0ng"), std::string::npos) << run.out << run.err;
}

}  // namespace
}  // namespace fmzt::test
