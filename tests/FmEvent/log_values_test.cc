// Values from the request, the configuration and the rules in the log: a
// line feed or another control character in one of them is written as an
// escape, so that no value can end a record's line and forge a record.
#include <gtest/gtest.h>

#include "module_fixture.h"

namespace fmzt::test {
namespace {

constexpr const char* kForgedHead = "[2026-01-01 00:00:00] L1 EventFacilitiesDll/FmEvent:1";

class LogValuesTest : public ModuleTest {};

TEST_F(LogValuesTest, ControlCharactersInValuesAreEscaped) {
    // From the rules: a comment holding an escape character and a carriage
    // return (a line feed would end the rule's line).
    writeRules(
        "/account | U | 11 | 16 | 7;5 contains \"forged\" | Account.Update | 2 | note\x1b[2J\rcomment\n");
    // From the configuration: an extra row shown in the level 1 dump.
    work().write("zenTavo.cnf", test::readFile(work().path() / "zenTavo.cnf") + "note = bell\a here\n");
    const std::string update = "0 11 ARRAY [1]\n1 65 INT [0] 0\n0 11 ARRAY [2]\n1 65 INT [0] 0\n";
    // From the request: a string whose line feed would start a record.
    const std::string forged = "0 7 STR [0] \"x\\n" + std::string(kForgedHead) + "\\nforged\"\n";

    const Answer answer = call(request("0.0.0.1 /account 12345 0", update + forged));
    ASSERT_FALSE(answer.isError());
    ASSERT_EQ(rows().size(), 1U) << "the constraint held on the value";

    const std::string text = readFile(logFile());
    EXPECT_EQ(text.find(std::string("\n") + kForgedHead), std::string::npos) << text;
    for (const LogRecord& record : log()) {
        EXPECT_FALSE(record.file == "EventFacilitiesDll/FmEvent" && record.line == 1) << record.text;
    }
    for (const char* escaped :
         {"value = |x\\n[2026-01-01 00:00:00] L1 EventFacilitiesDll/FmEvent:1\\nforged|",
          "comment = |note\\x1b[2J\\rcomment|", "|note||bell\\x07 here|"}) {
        EXPECT_NE(text.find(escaped), std::string::npos) << escaped << "\n" << text;
    }
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.find('\a'), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

}  // namespace
}  // namespace fmzt::test
