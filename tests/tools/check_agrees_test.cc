// fmzt check and the module never disagree. Each configuration or rule
// mistake of the table runs through the module, as the host runs it (fmzt
// run, one request that the unbroken rule fires on), and through fmzt
// check. Whatever the module complains of (a level 1 or 2 record beyond the
// ones every request writes, a host library message on standard error, a
// request that ends without its answer), fmzt check must report as an
// error on the file and line of the mistake. A mistake that the module
// reads silently otherwise than it reads (a log level of "high") is an
// error or a warning of the check. The check runs with --db, as the
// module connects to the database. The configuration fuzz target's corpus
// runs through both as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fmzt_process.h"
#include "host_log.h"
#include "sql_session.h"
#include "temp_dir.h"
#include "test_databases.h"

namespace fmzt::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRequest =
    "0 PIN_FLD_POID POID [0] \"0.0.0.1 /account 1 0\"\n"
    "0 PIN_FLD_USERID POID [0] \"0.0.0.1 /service/admin 2 0\"\n"
    "0 7 STR [0] \"gold\"\n"
    "0 8 ENUM [0] 4\n"
    "0 11 ARRAY [1]\n"
    "1   65 INT [0] 0\n";
constexpr const char* kObjects = "0 PIN_FLD_POID POID [0] \"0.0.0.1 /account 1 0\"\n";

// The rule that fires on kRequest, with the constraints cell and the
// name.verb cell given.
std::string rule(const std::string& constraints = "16 exists & 7;5 equal gold & 8;3 >= 2",
                 const std::string& nameVerb = "Account.Create") {
    return "/account | C | 11 | 16 | " + constraints + " | " + nameVerb + " | 2 | created\n";
}

// What one run of the module said.
struct ModuleRun {
    bool complained = false;
    std::string said;  // for failure messages
};

// Records every request writes at level 1, whatever its outcome, and the
// action step's word on a create.
bool isEveryRequestRecord(const LogRecord& record) {
    return record.text.starts_with("\n|") || record.text.starts_with("|") ||
           record.text.starts_with("the file to open is : ") || record.text == "do_custom_opcode : start" ||
           record.text == "element id <= 0, so it is a CREATE";
}

class CheckAgreesTest : public ::testing::Test {
protected:
    CheckAgreesTest() : db_(makeEmptyDatabase(Backend::kSqlite, dir_.path())) {
        SqlSession(db_.connectionString).executeScript(shippedSchema(Backend::kSqlite));
        fs::create_directories(dir_.path() / "conf");
        dir_.write("request.flist", kRequest);
        dir_.write("objects.flist", kObjects);
    }

    // The six keys, one a line, in the order of the table; line n (1-based)
    // replaced by the given text, or added behind the last when n is 7.
    std::string configWith(std::size_t n = 0, const std::string& line = "") const {
        std::vector<std::string> lines = {std::string("ODBC Name = ") + ToolDatabase::kDataSource,
                                          "db user = " + db_.user,
                                          "db password = " + db_.password,
                                          "zentavo id = 0.0.0.1 /service/zentavo 1 0",
                                          "log level = 2",
                                          "log file = " + logFile().string()};
        if (n > lines.size()) {
            lines.push_back(line);
        } else if (n > 0) {
            lines[n - 1] = line;
        }
        std::string text;
        for (const std::string& l : lines) {
            text += l + "\n";
        }
        return text;
    }

    fs::path logFile() const { return dir_.path() / "fmzt.log"; }

    Environment environment() const {
        Environment env = db_.odbcEnvironment();
        env.emplace_back("ZT_PORTAL_PATH", (dir_.path() / "conf").string());
        return env;
    }

    void write(const std::string& config, const std::string& rules) const {
        dir_.write("conf/zenTavo.cnf", config);
        dir_.write("event_code.txt", rules);
        std::ofstream(logFile(), std::ios::trunc).close();
    }

    ModuleRun runModule() const {
        const ToolRun run =
            runFmzt({"run", "--module", FMZT_MODULE_PATH, "--objects", "objects.flist", "request.flist"},
                    dir_.path(), environment());
        ModuleRun result;
        result.said =
            "fmzt run: status " + std::to_string(run.status) + "\n" + run.out + "stderr: [" + run.err + "]\n";
        // The module's own lines on standard output (a line feed after
        // loading a file) are no complaint.
        result.complained =
            run.status != 0 || run.out.find("request.flist ok {}\n") == std::string::npos || !run.err.empty();
        if (fs::exists(logFile())) {
            for (const LogRecord& record : readLogRecords(logFile())) {
                if (record.level <= 2 && !isEveryRequestRecord(record)) {
                    result.complained = true;
                    result.said += "L" + std::to_string(record.level) + " " + record.text + "\n";
                }
            }
        }
        return result;
    }

    ToolRun runCheck() const {
        return runFmzt({"check", "--db", "--config", "conf"}, dir_.path(), environment());
    }

    TempDir dir_;
    ToolDatabase db_;
};

struct Mistake {
    const char* name;
    std::size_t configLine;  // 0: the configuration is whole
    std::string configText;
    std::string rules;     // empty: rule()
    std::string finding;   // the start of the check's line, "FILE:LINE: error"
    bool moduleComplains;  // what the module does with it, for the record
};

TEST_F(CheckAgreesTest, TheUnbrokenFilesPassBoth) {
    write(configWith(), rule());
    const ModuleRun module = runModule();
    EXPECT_FALSE(module.complained) << module.said;
    const ToolRun check = runCheck();
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(check.out,
              "conf/zenTavo.cnf: no problems found\nevent_code.txt: no problems found\n"
              "data source fmzt_tool_test: no problems found\n");
}

TEST_F(CheckAgreesTest, EveryMistakeTheModuleMeetsTheCheckReports) {
    const std::string cnf = "conf/zenTavo.cnf";
    const std::string ec = "event_code.txt";
    const Mistake mistakes[] = {
        // zenTavo.cnf
        {"zentavo id of three tokens", 4, "zentavo id = 0.0.0.1 /service/zentavo", "", cnf + ":4: error",
         true},
        {"zentavo id empty", 4, "zentavo id =", "", cnf + ":4: error", true},
        {"zentavo id not a POID", 4, "zentavo id = zentavo", "", cnf + ":4: error", true},
        {"key missing", 6, "-- no log file", "", cnf + ": error", true},
        {"key in other case", 1, std::string("odbc name = ") + ToolDatabase::kDataSource, "",
         cnf + ":1: error", true},
        {"key without =", 2, "db user", "", cnf + ":2: error", true},
        {"data source name empty", 1, "ODBC Name =", "", cnf + ":1: error", true},
        {"log level not a number", 5, "log level = high", "", cnf + ":5: error", false},
        {"log file in a folder that does not exist", 6, "log file = no-such-folder/fmzt.log", "",
         cnf + ":6: error", true},
        {"stats folder whose folder does not exist", 7, "stats folder = no-such-folder/stats", "",
         cnf + ":7: error", true},
        {"stats folder that is a file", 7, "stats folder = request.flist", "", cnf + ":7: error", true},
        {"line too long", 7, "colour = " + std::string(2039, 'b'), "", cnf + ":7: error", true},
        // event_code.txt
        {"rule of seven cells", 0, "", "/account | C | 11 | 16 | 16 exists | Account.Create | 2\n",
         ec + ":1: error", false},
        {"action in lower case", 0, "", "/account | c | 11 | 16 | 16 exists | Account.Create | 2 | x\n",
         ec + ":1: error", false},
        {"name and verb without a dot", 0, "", rule("16 exists", "AccountCreate"), ec + ":1: error", true},
        {"name and verb with two dots", 0, "", rule("16 exists", "Account.Create.Now"), ec + ":1: error",
         true},
        {"unknown string sign", 0, "", rule("7;5 equals gold"), ec + ":1: error", true},
        {"unknown number sign", 0, "", rule("8;3 =< 5"), ec + ":1: error", true},
        {"nine constraints", 0, "",
         rule("16 exists & 16 exists & 16 exists & 16 exists & 16 exists & "
              "16 exists & 16 exists & 16 exists & 16 exists"),
         ec + ":1: error", true},
        {"constraint of 64 characters", 0, "", rule("7;5 equal " + std::string(54, 'g')), ec + ":1: error",
         true},
        {"type code not examined", 0, "", rule("8;1 = 4"), ec + ":1: error", false},
        {"existence word mistyped", 0, "", rule("16 exist"), ec + ":1: error", false},
        {"priority not a number", 0, "", "/account | C | 11 | 16 | 16 exists | Account.Create | high | x\n",
         ec + ":1: error", false},
        {"the second rule broken", 0, "",
         "/service | C | 11 | 16 | 16 exists | Service.Create | 2 | x\n" + rule("16 exists", "AccountCreate"),
         ec + ":2: error", true},
    };
    for (const Mistake& m : mistakes) {
        write(configWith(m.configLine, m.configText), m.rules.empty() ? rule() : m.rules);
        const ModuleRun module = runModule();
        EXPECT_EQ(module.complained, m.moduleComplains) << m.name << "\n" << module.said;
        const ToolRun check = runCheck();
        EXPECT_EQ(check.status, 1) << m.name << "\n" << check.out << check.err;
        EXPECT_NE(check.out.find(m.finding + ": "), std::string::npos)
            << m.name << ": expected " << m.finding << "\n"
            << check.out << "\nthe module:\n"
            << module.said;
    }
}

// The seeds of the configuration fuzz target: whatever the module
// complains of, the check reports as an error of zenTavo.cnf.
TEST_F(CheckAgreesTest, TheConfigurationFuzzCorpusAgrees) {
    const fs::path corpus = fs::path(FMZT_SOURCE_DIR) / "fuzz" / "corpus" / "connector_settings";
    int seeds = 0;
    for (const fs::directory_entry& seed : fs::directory_iterator(corpus)) {
        std::string text = readFile(seed.path());
        // As the fuzz target reads a seed: the file follows a "%%" line.
        if (const std::size_t split = text.find("%%\n"); split != std::string::npos) {
            text = text.substr(split + 3);
        }
        // The log goes to the test's own file, whatever the seed names.
        std::istringstream lines(text);
        std::string config;
        for (std::string line; std::getline(lines, line);) {
            if (line.find("log file") == std::string::npos) {
                config += line + "\n";
            }
        }
        config += "log file = " + logFile().string() + "\n";
        write(config, rule());
        const ModuleRun module = runModule();
        const ToolRun check = runCheck();
        ++seeds;
        if (module.complained) {
            EXPECT_EQ(check.status, 1) << seed.path() << "\n"
                                       << check.out << "\nthe module:\n"
                                       << module.said;
        }
    }
    EXPECT_GT(seeds, 0);
}

}  // namespace
}  // namespace fmzt::test
