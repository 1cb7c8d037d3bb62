// fmzt's command line: every command answers --help, wrong usage and bad
// numbers the same way, and wrong usage never runs the command.
#include <gtest/gtest.h>

#include "fmzt_process.h"
#include "temp_dir.h"

namespace fmzt::test {
namespace {

// The seven commands the tests walk through. A command left out here has neither its own help nor
// its place in the top-level listing checked.
constexpr const char* kCommands[] = {"run", "check", "explain", "init-db", "events", "spool", "stats"};

TEST(CommandLineTest, EveryCommandHasItsHelp) {
    const TempDir dir;
    for (const char* command : kCommands) {
        const ToolRun help = runFmzt({command, "--help"}, dir.path());
        EXPECT_EQ(help.status, 0) << command;
        // Help goes to standard output and opens with the command's usage line, for example
        // "Usage: fmzt run [OPTIONS]". It must also describe the exit statuses.
        EXPECT_NE(help.out.find("Usage: fmzt " + std::string(command) + " [OPTIONS]"), std::string::npos)
            << help.out;
        EXPECT_NE(help.out.find("Exit status"), std::string::npos) << help.out;
        // Help that succeeds writes nothing to standard error.
        EXPECT_EQ(help.err, "") << command;
    }
    const ToolRun top = runFmzt({"--help"}, dir.path());
    EXPECT_EQ(top.status, 0);
    for (const char* command : kCommands) {
        // Each command must start an indented line of the top-level help: a newline, two spaces,
        // the name and a space. A name that only turns up inside prose does not match.
        EXPECT_NE(top.out.find(std::string("\n  ") + command + " "), std::string::npos) << top.out;
    }
}

TEST(CommandLineTest, TellsItsVersion) {
    const TempDir dir;
    const ToolRun version = runFmzt({"--version"}, dir.path());
    EXPECT_EQ(version.status, 0);
    // FMZT_VERSION is a macro that joins the literals around it, so the whole expected line is one
    // string.
    EXPECT_EQ(version.out, "fmzt " FMZT_VERSION "\n");
}

// Each is wrong usage: status 2, the reason on standard error, nothing on
// standard output, and nothing done (init-db makes no odbc.ini).
TEST(CommandLineTest, WrongUsageIsRefusedWithStatusTwo) {
    const TempDir dir;
    // Each case pairs the arguments with a piece of text that standard error must contain. For
    // "nonsense" and "b.txt", that text is the offending word itself.
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{}, "A subcommand is required"},
        {{"nonsense"}, "nonsense"},
        {{"run", "--module", "m.so"}, "REQUEST_FILE is required"},
        {{"run", "r.flist"}, "--module is required"},
        {{"run", "--module", "m.so", "--opcode", "12x", "r.flist"}, "--opcode = 12x"},
        {{"run", "--module", "m.so", "--opcode", "99999999999", "r.flist"}, "--opcode"},
        {{"check", "--nonsense"}, "--nonsense"},
        {{"check", "a.txt", "b.txt"}, "b.txt"},
        {{"check", "--config"}, "--config"},
        {{"explain"}, "REQUEST_FILE is required"},
        {{"init-db", "--dsn"}, "--dsn"},
        {{"init-db", "--drop", "all", "--sqlite", "e.db", "--odbc-dir", "."}, "--drop"},
        {{"events", "--limit", "0"}, "--limit: Value 0 not in range 1 to 1000000"},
        {{"events", "--limit", "12x"}, "--limit"},
        {{"events", "--colour", "red"}, "--colour"},
        {{"spool", "--drop", "x1"}, "--drop"},
        {{"spool", "--drop", "0"}, "--drop"},
        {{"spool", "--flush", "--drop", "3"}, "--flush excludes --drop"},
        {{"spool", "--send-back", "one"}, "--send-back"},
        {{"stats", "--format", "json"}, "--format"},
        {{"spool", "--drop", "2", "--send-back", "3"}, "excludes"},
    };
    for (const auto& c : cases) {
        const ToolRun run = runFmzt(c.args, dir.path());
        // Status 2 marks usage errors, apart from the 1 that the other tests expect when a command
        // fails at its work.
        EXPECT_EQ(run.status, 2) << describe(c.args) << "\n" << run.err;
        EXPECT_EQ(run.out, "") << describe(c.args);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << describe(c.args) << "\n" << run.err;
        // Every refusal ends with the same hint to use --help, whatever the reason.
        EXPECT_NE(run.err.find("Run with --help for more information."), std::string::npos) << run.err;
    }
    // The init-db case with --odbc-dir . would write odbc.ini into the working directory, so its
    // absence shows the refused command did nothing.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "odbc.ini"));
}

}  // namespace
}  // namespace fmzt::test
