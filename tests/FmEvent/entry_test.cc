// The module's C boundary as the host sees it: the exported names, the
// opcode check and what reaches the host.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <set>
#include <sstream>

#include "module_fixture.h"

namespace fmzt::test {
namespace {

// Checks the module's C boundary from the host side. The dynamic symbol table is read through nm,
// and each other test drives the loaded handler through ModuleTest::call with a request built from
// kAccount and kCreate. A refused opcode must come back as a system error carrying that opcode,
// with exactly one level 1 log line and no row. An error already held in the buffer on entry must
// not stop the call, flags must not change the answer, and the return flist is logged even when it
// is null.
constexpr const char* kAccount = "0.0.0.1 /account 12345 0";
// One element of array 11 whose field 65 is 0: the rules read this as a create (C).
constexpr const char* kCreate = "0 11 ARRAY [1]\n1 65 INT [0] 0\n";

// Returns the command's standard output, or an empty string when popen fails, which makes the
// symbol test fail on its comparison rather than crash. fgets reads at most 511 bytes at a time,
// so a longer line arrives in pieces that are appended in order.
std::string commandOutput(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
        out += buffer;
    }
    pclose(pipe);
    return out;
}

TEST(ModuleSymbolsTest, ExportsExactlyTheTwoEntryNames) {
    // --defined-only leaves out undefined imports, which have no address column, so every line
    // keeps the three fields the loop reads.
    std::istringstream lines(commandOutput(std::string("nm -D --defined-only ") + FMZT_MODULE_PATH));
    std::set<std::string> names;
    std::string address;
    std::string type;
    std::string name;
    // Global symbols only (upper-case type letters): instrumented builds
    // add local section bounds such as __start___sancov_pcs.
    while (lines >> address >> type >> name) {
        if (std::isupper(static_cast<unsigned char>(type[0])) != 0) {
            names.insert(name);
        }
    }
    // Any other global symbol the module exports makes the sets differ.
    EXPECT_EQ(names, (std::set<std::string>{"fm_zt_pol_config_func", "op_zt_pol_custom_opcode"}));
}

class EntryTest : public ModuleTest {};

TEST_F(EntryTest, OtherOpcodesAreRefusedBeforeThePipeline) {
    writeRules("/account | C | 11 | 16 | 16 exists | Account.Create | 2 | c\n");
    // The module sets the log file from its configuration only inside the
    // pipeline: point the host log at the test's file first.
    int32_t error = 0;
    pinlog_path_set(logFile().c_str(), &error);
    // At debug level, any record the module wrote before refusing the opcode would appear and
    // break the count of exactly one record.
    pin_err_set_level(PIN_ERR_LEVEL_DEBUG);
    // Zero, one, the values on either side of the opcode the other tests call with, and its
    // negation.
    for (const int32_t opcode : {0, 1, 1234320, 1234322, -1234321}) {
        // Removing the file and setting the path to /dev/null and back gives each round a new
        // file, so log() sees only this opcode's records.
        std::filesystem::remove(logFile());
        pinlog_path_set("/dev/null", &error);
        pinlog_path_set(logFile().c_str(), &error);
        const Answer answer = call(request(kAccount, kCreate), {}, opcode);
        EXPECT_EQ(answer.ebuf.location, PIN_ERRLOC_FM) << opcode;
        EXPECT_EQ(answer.ebuf.errclass, PIN_ERRCLASS_SYSTEM_DETERMINATE) << opcode;
        EXPECT_EQ(answer.ebuf.code, PIN_ERR_BAD_OPCODE) << opcode;
        // The refused opcode itself is carried back in value, the negative one included.
        EXPECT_EQ(answer.ebuf.value, opcode) << opcode;
        EXPECT_FALSE(answer.returned.has_value()) << opcode;
        const std::vector<LogRecord> records = log();
        ASSERT_EQ(records.size(), 1U) << opcode;
        EXPECT_EQ(records[0].level, 1) << opcode;
        EXPECT_TRUE(records[0].text.starts_with("bad opcode in op_zt_pol_custom_opcode")) << opcode;
    }
    EXPECT_TRUE(rows().empty());
}

TEST_F(EntryTest, AnErrorInTheBufferOnEntryIsCleared) {
    writeRules("/account | C | 11 | 16 | 16 not_exists | Account.Create | 2 | c\n");
    pin_errbuf_t held{};
    // The held error is passed as the entry buffer. The rule needs field 16 not to exist, which
    // holds without stored objects, so a row shows the call went through.
    pin_set_err(&held, PIN_ERRLOC_FM, 1, PIN_ERR_NOT_FOUND, 0, 0, 99);
    const Answer answer = call(request(kAccount, kCreate), {}, 1234321, 0, held);
    EXPECT_FALSE(answer.isError());
    EXPECT_TRUE(answer.returned.has_value());
    EXPECT_EQ(rows().size(), 1U);
}

TEST_F(EntryTest, FlagsChangeNothing) {
    writeRules("/account | C | 11 | 16 | 16 not_exists | Account.Create | 2 | c\n");
    const Answer plain = call(request(kAccount, kCreate), {}, 1234321, 0);
    // A different object number, so the second call records its own row rather than merging into
    // the first.
    const Answer flagged = call(request("0.0.0.1 /account 777 0", kCreate), {}, 1234321, -1);
    EXPECT_EQ(plain.isError(), flagged.isError());
    EXPECT_EQ(plain.returned, flagged.returned);
    EXPECT_EQ(rows().size(), 2U);
}

TEST_F(EntryTest, TheReturnFlistIsLoggedNullIncluded) {
    writeRules("/account | C | 11 | 16 | 16 exists | Account.Create | 2 | c\n");
    // The connector's own user gets no event and a null return, but the null is still logged.
    const Answer own = call(request(kAccount, kCreate, kConnectorUser));
    EXPECT_FALSE(own.isError());
    EXPECT_FALSE(own.returned.has_value());
    const std::vector<LogRecord> records = log();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().text, "op_zt_pol_custom_opcode return flist\nnull");
}

}  // namespace
}  // namespace fmzt::test
