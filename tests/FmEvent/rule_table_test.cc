/*
 * These tests check how loadRuleTable reads event_code.txt from the working directory. They cover
 * how lines are split into cells and which lines become rows, that a file in ZT_PORTAL_PATH is not
 * used, and how overflow and unreadable files are logged once per change of the file rather than
 * on every load. Each test runs in a fresh working directory, with the host log in a separate
 * folder, so the log never sits beside the rules. load() captures the standard output the loader
 * prints and keeps a copy of the shared table.
 */
#include "FmEvent/rule_table.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host_log.h"
#include "pcm.h"
#include "temp_dir.h"

namespace fmzt {
namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Runs in a fresh working directory, logging everything into a file.
class RuleTableTest : public testing::Test {
protected:
    // All levels are logged, so level 3 records can be checked. TearDown puts the default level
    // back, because one test lowers it.
    void SetUp() override { test::logEverythingTo(log_); }
    void TearDown() override { pin_err_set_level(PIN_ERR_LEVEL_DEFAULT); }

    // Returns a copy of the shared table, so a test can use it after a later load has replaced the
    // shared one.
    RuleTable load() {
        testing::internal::CaptureStdout();
        const std::shared_ptr<const RuleTable> table = loadRuleTable();
        stdout_ = testing::internal::GetCapturedStdout();
        return *table;
    }

    test::TempDir logDir_;
    // logDir_ must be declared before log_, and cwd_ before inCwd_, because each is initialised
    // from the one before it.
    const std::string log_ = (logDir_.path() / "host.log").string();
    test::TempDir cwd_;
    test::ScopedCwd inCwd_{cwd_.path()};
    std::string stdout_;
};

TEST_F(RuleTableTest, LoadsTheRulesOfTheWorkingDirectory) {
    cwd_.write(kRuleFileName,
               "-- class   | act | array | key | constraints | name.verb | prio | comment\n"
               "\n"
               "  /account | C   | 9000  | 16  | 16 exists   | Acc.Create | 2   | new |\n"
               "/ACCOUNT|U|9000|16|16 exists|Acc.Update|1|changed\n"
               "/service | c | 9001 | 16 | | Svc.Create | 3 | lower-case action\n"
               "/bad" +
                   std::string(40, '|') + "\n");
    const RuleTable table = load();

    ASSERT_EQ(table.rowCount(), 3);
    EXPECT_EQ(table.rows[0].cells, (std::vector<std::string>{"/account", "C", "9000", "16", "16 exists",
                                                             "Acc.Create", "2", "new", ""}));
    EXPECT_EQ(table.rows[1].cell(kNameVerbColumn), "Acc.Update");
    EXPECT_EQ(table.rows[2].cell(kActionColumn), "c");
    EXPECT_EQ(table.rows[2].cell(kConstraintsColumn), "");
    EXPECT_EQ(stdout_, "\n");

    const std::string log = test::readFile(log_);
    EXPECT_TRUE(contains(log, "EventFacilitiesDll/FmEvent:"));
    EXPECT_TRUE(contains(log, "the file to open is : event_code.txt\n")) << log;
    // Each loaded row is echoed into the log with every cell framed by '|', so an empty cell shows
    // as "||".
    EXPECT_TRUE(contains(log,
                         "\n|/account||C||9000||16||16 exists||Acc.Create||2||new|||\n"
                         "|/ACCOUNT||U||9000||16||16 exists||Acc.Update||1||changed|\n"))
        << log;
    EXPECT_TRUE(contains(log, "event_code.txt line 6 not loaded: more than 32 cells")) << log;
}

// The folder in ZT_PORTAL_PATH holds both the configuration and a rule file, yet no row is loaded:
// rules are read only from the working directory.
TEST_F(RuleTableTest, AFileBesideTheConfigurationIsNotFound) {
    test::TempDir configDir;
    configDir.write("zenTavo.cnf", "ODBC Name = d\n");
    configDir.write(kRuleFileName, "/account|C|9000|16|16 exists|Acc.Create|2|new\n");
    setenv("ZT_PORTAL_PATH", configDir.path().c_str(), 1);

    pin_err_set_level(PIN_ERR_LEVEL_ERROR);
    const RuleTable table = load();
    // The variable is removed right after loading, so no later test sees it.
    unsetenv("ZT_PORTAL_PATH");

    EXPECT_EQ(table.rowCount(), 0);
    EXPECT_EQ(stdout_, "impossible to read the file\n");
    EXPECT_TRUE(contains(test::readFile(log_), "the file to open is : event_code.txt\n"))
        << "the record is level 1";
}

// A long rule file costs one record per change of the file, not one per
// line and request.
TEST_F(RuleTableTest, RowsBeyondTheTableAreReportedOncePerChangeOfTheFile) {
    const auto rules = [](int count) {
        std::string text;
        for (int i = 0; i < count; ++i) {
            text += "/account|C|9000|16|16 exists|Acc.Create|2|rule " + std::to_string(i) + "\n";
        }
        return text;
    };
    const auto records = [this](const std::string& text) {
        const std::string log = test::readFile(log_);
        int count = 0;
        // The search restarts one character after each hit, so every occurrence is counted.
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            ++count;
        }
        return count;
    };
    const std::string first =
        "event_code.txt: 36 lines not loaded, the table already holds 64 rows; the first of them is line 65";
    const std::string second =
        "event_code.txt: 37 lines not loaded, the table already holds 64 rows; the first of them is line 65";

    cwd_.write(kRuleFileName, rules(100));
    // Two loads of the same file give a single overflow record. Rewriting the file with one more
    // line gives one new record, while "the file to open is" is logged on each of the four loads.
    EXPECT_EQ(load().rowCount(), 64);
    EXPECT_EQ(load().rowCount(), 64);
    EXPECT_EQ(records(first), 1);
    EXPECT_EQ(records("not loaded"), 1) << "one record for all the rows";

    cwd_.write(kRuleFileName, rules(101));
    load();
    load();
    EXPECT_EQ(records(second), 1);
    EXPECT_EQ(records("the file to open is"), 4) << "the level 1 record of every request stays";
}

// Without its rules the module records nothing: that is said at level 1,
// with the file and the reason, once per change of the reason, and a FIFO
// is never waited on.
TEST_F(RuleTableTest, AFileThatCannotBeReadIsSaidOncePerChange) {
    namespace fs = std::filesystem;
    // Each step changes the rule file and loads once. A level 1 "cannot be read" record appears
    // only when the reason differs from the previous load's. Becoming readable says nothing but
    // resets the state, so "removed again" is reported anew. The FIFO load is expected to return,
    // with 0 rows.
    const fs::path file = cwd_.path() / kRuleFileName;
    const std::string rule = "/account|C|9000|16|16 exists|Acc.Create|2|new\n";
    const auto removeFile = [&] { fs::remove_all(file); };
    cwd_.write(kRuleFileName, rule);
    // Starting from a readable file makes "removed" the first change.
    load();  // the state every later step changes from
    const struct {
        const char* name;
        std::function<void()> change;
        const char* reason;  // null: nothing said
        int rows;
    } steps[] = {
        {"removed", removeFile, "No such file or directory", 0},
        {"still missing", [] {}, nullptr, 0},
        {"a directory", [&] { fs::create_directory(file); }, "is a directory", 0},
        {"still a directory", [] {}, nullptr, 0},
        {"a FIFO",
         [&] {
             removeFile();
             mkfifo(file.c_str(), 0600);
         },
         "is not a regular file", 0},
        {"readable again",
         [&] {
             removeFile();
             cwd_.write(kRuleFileName, rule);
         },
         nullptr, 1},
        {"removed again", removeFile, "No such file or directory", 0},
    };
    for (const auto& step : steps) {
        // The log is emptied before each step, so `said` holds only that step's records.
        fs::resize_file(log_, 0);
        step.change();
        EXPECT_EQ(load().rowCount(), step.rows) << step.name;
        EXPECT_EQ(stdout_, step.rows == 0 ? "impossible to read the file\n" : "\n") << step.name;
        std::vector<std::string> said;
        for (const test::LogRecord& record : test::readLogRecords(log_)) {
            if (contains(record.text, "cannot be read")) {
                EXPECT_EQ(record.level, 1) << step.name;
                said.push_back(record.text);
            }
        }
        if (step.reason == nullptr) {
            EXPECT_TRUE(said.empty()) << step.name << ": " << (said.empty() ? "" : said[0]);
            continue;
        }
        ASSERT_EQ(said.size(), 1u) << step.name;
        EXPECT_EQ(said[0], "ERROR : the rule file event_code.txt in the working directory " +
                               fs::current_path().string() + " cannot be read: " + step.reason +
                               "; no event is recorded until it can")
            << step.name;
    }
}

}  // namespace
}  // namespace fmzt
