// fmzt run: the host runner loading the built module, end to end.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>

#include "module_fixture.h"

namespace fmzt::test {
namespace {

// Drives fmzt run, with --module pointing at the built module, and checks its report, its exit
// status and the rows it leaves. runTool builds the command line, merges stderr into the captured
// output and turns pclose's wait status into an exit code. It gives -1 when popen fails or the
// process did not exit normally, and Result carries the code and the text. The tests cover one
// call per request file in argument order with one timing per call, the per-request line on what
// became of the event, and the line-numbered messages for unreadable, unparsable or byte-0 files
// and for a refused opcode, each of which must end with status 1.
struct Result {
    int status = -1;
    std::string output;
};

Result runTool(const std::string& arguments) {
    Result result;
    FILE* pipe =
        popen((std::string(FMZT_TOOL_PATH) + " run --module " + FMZT_MODULE_PATH + " " + arguments + " 2>&1")
                  .c_str(),
              "r");
    char buffer[512];
    while (pipe != nullptr && fgets(buffer, sizeof buffer, pipe) != nullptr) {
        result.output += buffer;
    }
    const int status = pipe != nullptr ? pclose(pipe) : -1;
    // -1 also covers a tool killed by a signal, which no test expects.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

class HostRunnerTest : public ModuleTest {};

TEST_F(HostRunnerTest, CallsTheModuleOncePerRequestFileInOrder) {
    writeRules("/account | C | 11 | 16 | 16 exists | Account.Create | 2 | created\n");
    work().write("objects.flist",
                 "0 PIN_FLD_POID POID [0] \"0.0.0.1 /account 1 0\"\n\n"
                 "0 PIN_FLD_POID POID [0] \"0.0.0.1 /account 2 0\"\n");
    const std::string create = "0 11 ARRAY [1]\n1 65 INT [0] 0\n";
    work().write("one.flist", request("0.0.0.1 /account 1 0", create));
    work().write("own.flist", request("0.0.0.1 /account 2 0", create, kConnectorUser));
    work().write("two.flist", request("0.0.0.1 /account 2 0", create));

    // own.flist carries the connector's user, so its answer is null and only two rows are stored.
    const Result ok = runTool("--objects objects.flist --times times.txt one.flist own.flist two.flist");
    EXPECT_EQ(ok.status, 0) << ok.output;
    EXPECT_NE(ok.output.find("one.flist ok {}\n"), std::string::npos) << ok.output;
    EXPECT_NE(ok.output.find("own.flist ok null\n"), std::string::npos) << ok.output;
    // The first request file's report must come before the last one's, following the order of the
    // arguments.
    EXPECT_LT(ok.output.find("one.flist"), ok.output.find("two.flist"));
    EXPECT_EQ(rows().size(), 2U);
    // One duration per request, in microseconds.
    std::ifstream times(work().path() / "times.txt");
    int lines = 0;
    // Reads integers until the stream fails, counting one per value. There must be three, the
    // connector's own request included.
    for (long long micros = -1; times >> micros; ++lines) {
        EXPECT_GE(micros, 0);
    }
    EXPECT_EQ(lines, 3);
}

TEST_F(HostRunnerTest, SaysWhatBecameOfEachRequestsEvent) {
    // The /plan rule's name cell has no '.', and the run reports that request's event as not
    // recorded even though the answer is "ok {}".
    writeRules(
        "/account | C | 11 | 16 | 16 exists | Account.Create | 2 | created\n"
        "/plan | C | 11 | 16 | 16 exists | PlanWithoutVerb | 2 | no '.' between name and verb\n");
    work().write("objects.flist",
                 "0 PIN_FLD_POID POID [0] \"0.0.0.1 /account 1 0\"\n\n"
                 "0 PIN_FLD_POID POID [0] \"0.0.0.1 /plan 1 0\"\n");
    const std::string create = "0 11 ARRAY [1]\n1 65 INT [0] 0\n";
    work().write("one.flist", request("0.0.0.1 /account 1 0", create));
    // The same object again: its event merges into the row the first file made, so one row in all.
    work().write("again.flist", request("0.0.0.1 /account 1 0", create));
    work().write("own.flist", request("0.0.0.1 /account 2 0", create, kConnectorUser));
    // No rule covers /service, so there is no event and still an answer of "ok {}".
    work().write("quiet.flist", request("0.0.0.1 /service 2 0", create));
    work().write("lost.flist", request("0.0.0.1 /plan 1 0", create));

    const Result run =
        runTool("--objects objects.flist one.flist again.flist own.flist quiet.flist lost.flist");
    ASSERT_EQ(run.status, 0) << run.output;
    ASSERT_EQ(rows().size(), 1U) << run.output;
    const std::string row = rows()[0][0].value_or("");
    const std::string expected[] = {
        "one.flist ok {}\n  event: recorded as row " + row + "\n",
        "again.flist ok {}\n  event: merged into row " + row + "\n",
        "own.flist ok null\n  event: none\n",
        "quiet.flist ok {}\n  event: none\n",
        // The host's answer does not tell an event lost from one recorded.
        "lost.flist ok {}\n  event: not recorded\n",
    };
    for (const std::string& line : expected) {
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\nin:\n" << run.output;
    }

    // An unknown data source, log level 1 and spool off. The answer turns null and the event is
    // reported as unknown because it was not examined.
    writeConfig("no_such_data_source", "1", "off");
    const Result away = runTool("one.flist");
    EXPECT_NE(away.output.find("one.flist ok null\n  event: unknown (not examined:"), std::string::npos)
        << away.output;

    // Appended to the configuration that still names the unknown data source. With stats off, the
    // report can only say that no stats file was found.
    work().write("zenTavo.cnf", readFile(work().path() / "zenTavo.cnf") + "stats folder = off\n");
    const Result off = runTool("quiet.flist");
    EXPECT_NE(off.output.find("quiet.flist ok null\n  event: unknown (no stats file"), std::string::npos)
        << off.output;
}

TEST_F(HostRunnerTest, ReportsHostErrorsAndBadFiles) {
    work().write("bad.flist", "0 PIN_FLD_POID POID [0] \"0.0.0.1 /account 1 0\"\n0 11 NOSUCHTYPE [0]\n");
    work().write("good.flist", request("0.0.0.1 /account 1 0"));
    // A byte 0 used to end the text there: the update below was read as a
    // request without its array, and answered "ok {}".
    const std::string update = "0 11 ARRAY [0]\n1 65 INT [0] 0\n0 11 ARRAY [1]\n1 65 INT [0] 0\n";
    const std::string withNul = request("0.0.0.1 /account 1 0", update);
    work().write("nul.flist", withNul.substr(0, withNul.find("0 11")) + std::string(1, '\0') +
                                  withNul.substr(withNul.find("0 11")));
    // The byte 0 sits inside the second object's POID string. The line count includes the blank
    // line that separates the two objects.
    work().write("nul-objects.flist", "0 PIN_FLD_POID POID [0] \"0.0.0.1 /account 1 0\"\n" +
                                          std::string("\n0 PIN_FLD_POID POID [0] \"0.0.0.1 /acc") +
                                          std::string(1, '\0') + "ount 2 0\"\n");
    struct Case {
        const char* name;
        std::string arguments;
        std::string expected;
    };
    const Case cases[] = {
        {"unparsable request names its line", "bad.flist", "bad.flist:2:"},
        {"missing request file", "missing.flist", "missing.flist: cannot be read"},
        {"byte 0 in a request", "nul.flist", "nul.flist:3: byte 0 in the line: the text form forbids it"},
        {"byte 0 in the objects", "--objects nul-objects.flist good.flist",
         "nul-objects.flist:3: byte 0 in the line: the text form forbids it"},
        {"refused opcode is a host error", "--opcode 7 good.flist",
         "good.flist error location=5 class=1 code=36"},
    };
    for (const Case& c : cases) {
        const Result result = runTool(c.arguments);
        // Every one of these ends with status 1.
        EXPECT_EQ(result.status, 1) << c.name << "\n" << result.output;
        EXPECT_NE(result.output.find(c.expected), std::string::npos) << c.name << "\n" << result.output;
    }
}

// A request or objects file that does not parse names the line and says
// what is wrong with it, in the text form's own words; the line counts
// from the top of the file, comments and earlier flists included.
TEST_F(HostRunnerTest, UnparsableFilesSayWhatIsWrongAndWhere) {
    const std::string poid = "0 PIN_FLD_POID POID [0] \"0.0.0.1 /account 1 0\"\n";
    struct Case {
        const char* name;
        std::string request;
        std::string objects;  // empty: no --objects
        std::string expected;
    };
    const Case cases[] = {
        {"unknown type", poid + "0 11 NOSUCHTYPE [0]\n", "",
         "request.flist:2: unknown type (INT, UINT, ENUM, STR, POID, ARRAY or 1, 2, 3, 5, 7, 9)"},
        {"unterminated string", "# a heading\n" + poid + "0 41 STR [0] \"open\n", "",
         "request.flist:3: unterminated string"},
        {"level jump", poid + "2 41 STR [0] \"x\"\n", "",
         "request.flist:2: the level is deeper than the line above allows (only an ARRAY line opens a "
         "level)"},
        {"number too large", poid + "0 42 UINT [0] 4294967296\n", "",
         "request.flist:2: the value is not a number that fits the field's type"},
        {"field twice", poid + poid, "", "request.flist:2: the field or element appears twice"},
        {"text after the value", poid + "0 43 INT [0] 1 2\n", "",
         "request.flist:2: unexpected text after the value"},
        {"bad POID in the second object", poid,
         poid + "\n# the second object\n0 PIN_FLD_POID POID [0] \"0.0.0.1 account 2 0\"\n",
         "objects.flist:4: not a POID (database type id revision)"},
    };
    for (const Case& c : cases) {
        work().write("request.flist", c.request);
        std::string arguments = "request.flist";
        if (!c.objects.empty()) {
            work().write("objects.flist", c.objects);
            arguments = "--objects objects.flist " + arguments;
        }
        const Result result = runTool(arguments);
        EXPECT_EQ(result.status, 1) << c.name << "\n" << result.output;
        // The trailing line feed makes sure the message ends right after the expected words.
        EXPECT_NE(result.output.find(c.expected + "\n"), std::string::npos) << c.name << "\n"
                                                                            << result.output;
    }
}

}  // namespace
}  // namespace fmzt::test
