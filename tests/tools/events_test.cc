// fmzt events against real data sources: the rows of TAVO_EVENTS newest
// first, cut at the limit, through the login of zenTavo.cnf.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "fmzt_process.h"
#include "sql_session.h"
#include "temp_dir.h"
#include "test_databases.h"

namespace fmzt::test {
namespace {

// Twenty-five rows is more than the 20 that the default limit shows, so the default-limit case
// sees a cut.
constexpr int kRows = 25;
// Event 25 is the oldest: the connector may have set an event's time back.
constexpr int kOldestEvent = 25;

// Builds a zenTavo.cnf that logs into the test data source with the database's own user and
// password. The remaining keys are fixed values that no test varies.
std::string configText(const ToolDatabase& db) {
    return "ODBC Name = " + std::string(ToolDatabase::kDataSource) + "\ndb user = " + db.user +
           "\ndb password = " + db.password +
           "\nzentavo id = 0.0.0.1 /service/zentavo 1 0\nlog level = 1\n"
           "log file = fmzt.log\n";
}

// The identifiers in the order listed: the first word of each line below
// the summary line and the header.
std::vector<int> listedIds(const std::string& out) {
    std::istringstream lines(out);
    std::string line;
    std::vector<int> ids;
    for (int n = 0; std::getline(lines, line); ++n) {
        if (n >= 2) {
            ids.push_back(std::stoi(line.substr(0, line.find(' '))));
        }
    }
    return ids;
}

class EventsTest : public ::testing::TestWithParam<Backend> {
protected:
    // dir_ is declared before db_, so the folder exists when the database is made in it. The
    // constructor then loads the shipped schema, inserts the rows and writes zenTavo.cnf.
    EventsTest() : db_(makeEmptyDatabase(GetParam(), dir_.path())) {
        SqlSession session(db_.connectionString);
        session.executeScript(shippedSchema(GetParam()));
        // Two events in each second (9 and 10 share one), all after event 25.
        for (int id = 1; id <= kRows; ++id) {
            // For example, ids 1 and 2 get second 01, ids 23 and 24 get second 12, and id 25 gets
            // the day before. So 25 sorts last although its id is the highest.
            const std::string time =
                id == kOldestEvent ? "2024-02-29 10:00:00" : "2024-03-01 10:00:" + twoDigits((id + 1) / 2);
            // Event 7's comment is written unquoted, so the column holds SQL NULL rather than
            // text.
            const std::string comment = id == 7 ? "NULL" : "'comment " + std::to_string(id) + "'";
            session.execute(
                "INSERT INTO TAVO_EVENTS (\"EVENT_ID\", \"OBJECT_KEY\", \"OBJECT_NAME\", \"OBJECT_VERB\", "
                "\"EVENT_PRIORITY\", \"EVENT_TIME\", \"EVENT_STATUS\", \"EVENT_COMMENT\") VALUES ('" +
                std::to_string(id) + "', '0.0.0.1 /account " + std::to_string(id) +
                "', 'Customer', 'Updated', '3', '" + time + "', '0', " + comment + ")");
        }
        dir_.write("zenTavo.cnf", configText(db_));
    }

    // Pads 1 to 9 with a zero so they read 01 to 09; numbers from 10 up are used as they stand.
    static std::string twoDigits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

    TempDir dir_;
    ToolDatabase db_;
};

// Newest first; within one second the later identifier first.
std::vector<int> newestFirst() {
    // Yields 24, 23, …, 1 and then 25. Within each shared second the higher id comes first,
    // because that id is the later of the pair.
    std::vector<int> ids;
    for (int id = kRows - 1; id >= 1; --id) {
        ids.push_back(id);
    }
    ids.push_back(kOldestEvent);
    return ids;
}

TEST_P(EventsTest, ListsNewestFirstUpToTheLimit) {
    const std::vector<int> all = newestFirst();
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::size_t shown;
    } cases[] = {
        // Without --config, zenTavo.cnf is found as the module finds it.
        {"default limit", {"events"}, 20},
        {"limit 3", {"events", "--config", ".", "--limit", "3"}, 3},
        {"limit above the row count", {"events", "--config", dir_.path().string(), "--limit", "100"}, kRows},
    };
    for (const auto& c : cases) {
        Environment env = db_.odbcEnvironment();
        // The case without --config depends on this variable to locate zenTavo.cnf; the other
        // cases name the folder themselves.
        env.emplace_back("ZT_PORTAL_PATH", dir_.path().string());
        const ToolRun run = runFmzt(c.args, dir_.path(), env);

        ASSERT_EQ(run.status, 0) << c.name << "\n" << run.out << run.err;
        EXPECT_NE(
            run.out.find(std::to_string(c.shown) + " of " + std::to_string(kRows) + " rows, newest first"),
            std::string::npos)
            << c.name << "\n"
            << run.out;
        // The listed ids must be the first `shown` entries of newestFirst: 24, 23, 22 for limit 3,
        // and all 25 ids for limit 100.
        EXPECT_EQ(listedIds(run.out), std::vector<int>(all.begin(), all.begin() + static_cast<long>(c.shown)))
            << c.name << "\n"
            << run.out;
    }
}

TEST_P(EventsTest, ShowsEveryColumnOfARow) {
    const ToolRun run =
        runFmzt({"events", "--config", ".", "--limit", "1"}, dir_.path(), db_.odbcEnvironment());

    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::istringstream lines(run.out);
    std::string summary;
    std::string header;
    std::string row;
    // Reads the summary, the header and the single row that --limit 1 lets through, which is event
    // 24, the newest.
    std::getline(lines, summary);
    std::getline(lines, header);
    std::getline(lines, row);
    EXPECT_TRUE(header.starts_with("ID")) << header;
    // Event 24's values: second 12 comes from (24+1)/2, the key and comment are built from its id,
    // and the priority is 3.
    for (const char* value :
         {"24", "2024-03-01 10:00:12", "Customer", "Updated", "0.0.0.1 /account 24", "3", "comment 24"}) {
        EXPECT_NE(row.find(value), std::string::npos) << value << "\n" << run.out;
    }
    // Columns line up under their labels.
    EXPECT_EQ(header.find("KEY"), row.find("0.0.0.1 /account 24")) << run.out;
    // The password must not appear in the listing. An empty password is skipped, because find("")
    // would match at position 0.
    if (!db_.password.empty()) {
        EXPECT_EQ(run.out.find(db_.password), std::string::npos) << run.out;
    }
}

// Each parameterised test runs once against SQLite and once against PostgreSQL, and the test name
// carries the backend.
INSTANTIATE_TEST_SUITE_P(Backends, EventsTest, ::testing::Values(Backend::kSqlite, Backend::kPostgres),
                         [](const auto& test) { return std::string(backendName(test.param)); });

TEST(EventsUsageTest, RefusesWhatItCannotUse) {
    const TempDir dir;
    // The zenTavo.cnf in the working directory has no ODBC Name line at all. empty/zenTavo.cnf has
    // that line, but with no value.
    dir.write("zenTavo.cnf", "db user =\ndb password =\n");
    dir.write("empty/zenTavo.cnf", "ODBC Name =\ndb user =\ndb password = a\n");
    std::filesystem::create_directory(dir.path() / "fifo");
    // Opening a FIFO for reading blocks until a writer appears, so the test expects the tool to
    // refuse it as not a regular file.
    ASSERT_EQ(mkfifo((dir.path() / "fifo" / "zenTavo.cnf").c_str(), 0600), 0);
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {"no data source in zenTavo.cnf",
         {"events", "--config", "."},
         1,
         "/zenTavo.cnf has no line \"ODBC Name"},
        {"no zenTavo.cnf", {"events", "--config", "nowhere"}, 1, "cannot read nowhere/zenTavo.cnf"},
        {"empty data source name",
         {"events", "--config", "empty"},
         1,
         "the key \"ODBC Name\" is empty in empty/zenTavo.cnf: a data source name is needed"},
        {"a FIFO for zenTavo.cnf",
         {"events", "--config", "fifo"},
         1,
         "cannot read fifo/zenTavo.cnf: is not a regular file"},
    };
    for (const auto& c : cases) {
        // No ODBC variables are added, so each case must fail on its zenTavo.cnf with status 1 and
        // the matching message.
        const ToolRun run = runFmzt(c.args, dir.path());
        EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << "\n" << run.err;
    }
}

}  // namespace
}  // namespace fmzt::test
