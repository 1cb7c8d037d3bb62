// fmzt spool against real data sources: the spooled events listed oldest
// first, one dropped on purpose with a log record, and the rest flushed
// into TAVO_EVENTS through the module's own recording, merge included.
#include <gtest/gtest.h>

#include <sstream>

#include "Event/event_spool.h"
#include "fmzt_process.h"
#include "host_log.h"
#include "sql_session.h"
#include "temp_dir.h"
#include "test_databases.h"

namespace fmzt::test {
namespace {

// Builds the text of zenTavo.cnf for the login of db; spoolLine is appended last, so a caller can
// add a spool setting, and the empty default adds nothing. The tests open the spool at
// fmzt.log.spool, next to the log file named here.
std::string configText(const ToolDatabase& db, const std::string& spoolLine = "") {
    return "ODBC Name = " + std::string(ToolDatabase::kDataSource) + "\ndb user = " + db.user +
           "\ndb password = " + db.password +
           "\nzentavo id = 0.0.0.1 /service/zentavo 1 0\nlog level = 1\nlog file = fmzt.log\n" + spoolLine;
}

// The object number goes into the key, the comment and the change time. The change time is 7200 s
// ago plus the object number, so object 1 is 7199 s old, which the listing shows as 1h59m.
SpooledEvent spooled(const std::string& dataSource, int object, const std::string& priority) {
    SpooledEvent e;
    e.dataSource = dataSource;
    e.objName = "Account";
    e.objKey = "0.0.0.1 /account " + std::to_string(object);
    e.objVerb = "Create";
    e.priority = priority;
    e.comment = "spooled " + std::to_string(object);
    e.changeTime = std::time(nullptr) - 7200 + object;
    return e;
}

// The first word of each listed event: the lines below the summary and
// the header.
std::vector<std::string> listedIds(const std::string& out) {
    std::istringstream lines(out);
    std::string line;
    std::vector<std::string> ids;
    for (int n = 0; std::getline(lines, line); ++n) {
        if (n >= 2) {
            ids.push_back(line.substr(0, line.find(' ')));
        }
    }
    return ids;
}

class SpoolTest : public ::testing::TestWithParam<Backend> {
protected:
    // Members are initialised in declaration order, so dir_ exists before db_ uses its path and
    // db_ before session_ uses its connection string. The five adds get ids 1 to 5 in this order:
    // id 2 is the "elsewhere" event and id 4 is object 3.
    SpoolTest() : db_(makeEmptyDatabase(GetParam(), dir_.path())), session_(db_.connectionString) {
        session_.executeScript(shippedSchema(GetParam()));
        dir_.write("zenTavo.cnf", configText(db_));
        EventSpool spool((dir_.path() / "fmzt.log.spool").string());
        // Object 2's second event merges into the row of its first.
        for (const SpooledEvent& e :
             {spooled(ToolDatabase::kDataSource, 1, "2"), spooled("elsewhere", 9, "1"),
              spooled(ToolDatabase::kDataSource, 2, "3"), spooled(ToolDatabase::kDataSource, 3, "2"),
              spooled(ToolDatabase::kDataSource, 2, "1")}) {
            // A refused add marks the test failed but lets the constructor go on with the
            // remaining events.
            EXPECT_TRUE(spool.add(e)) << spool.lastError();
        }
    }

    // Runs in dir_ with the ODBC environment of db_, so the tool's "ODBC Name" resolves to the
    // test database.
    ToolRun spoolCommand(std::vector<std::string> args) const {
        args.insert(args.begin(), {"spool", "--config", "."});
        return runFmzt(args, dir_.path(), db_.odbcEnvironment());
    }

    TempDir dir_;
    ToolDatabase db_;
    // One session for the test: the driver manager loses a little memory
    // when a process connects again after its last connection closed.
    SqlSession session_;
};

TEST_P(SpoolTest, ListsDropsAndFlushes) {
    const ToolRun list = spoolCommand({});
    ASSERT_EQ(list.status, 0) << list.out << list.err;
    EXPECT_NE(list.out.find("5 events, oldest first"), std::string::npos) << list.out;
    // The listing follows the order of the adds, not the change times: event 2 has the latest
    // change time (object 9) yet is listed second.
    EXPECT_EQ(listedIds(list.out), (std::vector<std::string>{"1", "2", "3", "4", "5"})) << list.out;
    EXPECT_NE(list.out.find("elsewhere"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("1h59m"), std::string::npos) << "the age of the oldest\n" << list.out;

    // Event 4 is object 3, so its log record must name account 3.
    const ToolRun drop = spoolCommand({"--drop", "4"});
    ASSERT_EQ(drop.status, 0) << drop.out << drop.err;
    bool logged = false;
    for (const LogRecord& r : readLogRecords(dir_.path() / "fmzt.log")) {
        logged |= r.level == 1 && r.text.find("EVENT DROPPED FROM THE SPOOL") != std::string::npos &&
                  r.text.find("objKey = |0.0.0.1 /account 3|") != std::string::npos;
    }
    EXPECT_TRUE(logged) << "no level 1 record names the dropped event";
    // Once event 4 is gone, a second drop of it must fail with status 1.
    EXPECT_EQ(spoolCommand({"--drop", "4"}).status, 1) << "dropped twice";

    // Events 1, 3 and 5 belong to fmzt_tool_test and are sent, while event 2 stays for
    // "elsewhere". Events 3 and 5 share object 2, so only two rows are written.
    const ToolRun flush = spoolCommand({"--flush"});
    ASSERT_EQ(flush.status, 0) << flush.out << flush.err;
    EXPECT_NE(
        flush.out.find("sent 3 to data source 'fmzt_tool_test'; 0 left for it, 1 for other data sources"),
        std::string::npos)
        << flush.out;
    // Ordering by the key makes the row order fixed whatever ids the backend hands out.
    const std::vector<Row> rows = session_.query(
        "SELECT \"EVENT_ID\", \"OBJECT_KEY\", \"EVENT_PRIORITY\" FROM TAVO_EVENTS ORDER BY "
        "\"OBJECT_KEY\"");
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0], (Row{"1", "0.0.0.1 /account 1", "2"}));
    // The priority is 1 from event 5, not 3 from event 3, which shows the merged event's values
    // replaced the pending row's.
    EXPECT_EQ(rows[1], (Row{"2", "0.0.0.1 /account 2", "1"})) << "merged into the pending row";
    // Only the "elsewhere" event, id 2, is still spooled.
    EXPECT_EQ(listedIds(spoolCommand({}).out), std::vector<std::string>{"2"});
}

TEST_P(SpoolTest, ShowsDeadLettersWithTheirReasonAndSendsOneBack) {
    {
        // The block ends this EventSpool before the tool opens the same file.
        EventSpool spool((dir_.path() / "fmzt.log.spool").string());
        // Takes the single oldest event of any data source (id 1) and records a refusal reason for
        // it before moving it to the dead letters.
        const int64_t first = spool.oldest(std::nullopt, 1)->at(0).id;
        ASSERT_TRUE(spool.noteFailure(first, "value too long for type character varying(255)", 0));
        ASSERT_TRUE(spool.moveToDeadLetters(first));
    }
    const ToolRun list = spoolCommand({});
    ASSERT_EQ(list.status, 0) << list.out << list.err;
    EXPECT_NE(list.out.find("4 events, oldest first"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("1 dead letter, refused by the database every time"), std::string::npos)
        << list.out;
    EXPECT_NE(list.out.find("value too long for type character varying(255)"), std::string::npos) << list.out;

    // The dead letter keeps the id 1 it had in the queue.
    const ToolRun back = spoolCommand({"--send-back", "1"});
    ASSERT_EQ(back.status, 0) << back.out << back.err;
    bool logged = false;
    for (const LogRecord& r : readLogRecords(dir_.path() / "fmzt.log")) {
        logged |= r.level == 1 && r.text.find("EVENT SENT BACK TO THE SPOOL QUEUE") != std::string::npos;
    }
    EXPECT_TRUE(logged);
    EXPECT_EQ(spoolCommand({"--send-back", "1"}).status, 1) << "sent back twice";
    const ToolRun after = spoolCommand({});
    // Sent back, the event is listed again among ids 1 to 5 and no dead letter remains.
    EXPECT_EQ(listedIds(after.out), (std::vector<std::string>{"1", "2", "3", "4", "5"})) << after.out;
    EXPECT_EQ(after.out.find("dead letter"), std::string::npos) << after.out;
}

// Runs each TEST_P once on SQLite and once on PostgreSQL; backendName gives the case names.
INSTANTIATE_TEST_SUITE_P(Backends, SpoolTest, ::testing::Values(Backend::kSqlite, Backend::kPostgres),
                         [](const auto& test) { return std::string(backendName(test.param)); });

// No ODBC environment is passed: with the spool off, and with an unreadable configuration, the
// tool must answer without a database.
TEST(SpoolUsageTest, RefusesWhatItCannotUseAndSaysWhenTheSpoolIsOff) {
    const TempDir dir;
    dir.write("zenTavo.cnf",
              "ODBC Name = x\ndb user =\ndb password =\nzentavo id = 0.0.0.1 /service/zentavo 1 0\n"
              "log level = 1\nlog file = fmzt.log\nevent spool = Off\n");
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* out;
        const char* err;
    } cases[] = {
        {"spool off", {"spool"}, 0, "the spool is off", ""},
        {"flush with the spool off", {"spool", "--flush"}, 1, "the spool is off", ""},
        {"no zenTavo.cnf", {"spool", "--config", "nowhere"}, 1, "", "cannot read the settings in nowhere"},
    };
    // An empty expected text is found at position 0, so that stream goes unchecked for the case.
    for (const auto& c : cases) {
        const ToolRun run = runFmzt(c.args, dir.path());
        EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.out << run.err;
        EXPECT_NE(run.out.find(c.out), std::string::npos) << c.name << "\n" << run.out;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << c.name << "\n" << run.err;
    }
}

}  // namespace
}  // namespace fmzt::test
