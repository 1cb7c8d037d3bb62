/*
 * Tests poidToKey, which keeps only the first three space-separated tokens of a poid's text, and
 * poidToText, which turns a poid into text through an error buffer and writes one level-3 record
 * of the result to the host log. The fixture sends the log to a file in a temporary directory and
 * builds one poid in SetUp. TearDown destroys the poid and restores the default log level, so each
 * test starts from an empty buffer and its own log file.
 */
#include "infUtilities/poid_text.h"

#include <gtest/gtest.h>

#include <string>

#include "host_log.h"
#include "pcm.h"
#include "temp_dir.h"

namespace fmzt {
namespace {

// Tokens are counted at each single space, so "a  b c" has an empty second token and its first
// three tokens are "a", "" and "b", giving "a  b". Texts with three tokens or fewer come back
// whole.
TEST(PoidTextTest, PoidToKey) {
    struct Case {
        const char* name;
        std::string poidText;
        std::string key;
    } cases[] = {
        {"revision dropped", "0.0.0.1 /account 12345 0", "0.0.0.1 /account 12345"},
        {"three tokens", "0.0.0.1 /account 12345", "0.0.0.1 /account 12345"},
        {"more than four tokens", "a b c d e", "a b c"},
        {"empty tokens count", "a  b c", "a  b"},
        {"empty text of a skipped conversion", "", ""},
        {"one token", "0.0.0.1", "0.0.0.1"},
        {"two tokens", "0.0.0.1 /account", "0.0.0.1 /account"},
        {"a long type is kept whole", "0.0.0.1 /" + std::string(200, 't') + " 7 0",
         "0.0.0.1 /" + std::string(200, 't') + " 7"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(poidToKey(c.poidText), c.key) << c.name;
    }
}

class PoidToTextTest : public testing::Test {
protected:
    void SetUp() override {
        // The log must be redirected before any poidToText call, because the tests read the
        // records back from log_.
        test::logEverythingTo(log_);
        poid_ = pin_poid_from_str("0.0.0.1 /account 12345 0", nullptr, &ebuf_);
        ASSERT_NE(poid_, nullptr);
    }
    void TearDown() override {
        // A fresh buffer is used here, since ebuf_ may still hold the error that a test put into
        // it.
        pin_errbuf_t ebuf{};
        pin_poid_destroy(poid_, &ebuf);
        pin_err_set_level(PIN_ERR_LEVEL_DEFAULT);
    }

    test::TempDir dir_;
    // This initialiser uses dir_, which works only because dir_ is declared above log_ and members
    // are initialised in declaration order.
    std::string log_ = (dir_.path() / "host.log").string();
    pin_errbuf_t ebuf_{};
    pin_poid_t* poid_ = nullptr;
};

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // The search restarts one character past each hit, so overlapping occurrences count: "aa" is
    // found twice in "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST_F(PoidToTextTest, ConvertsAndLogsAtLevel3) {
    EXPECT_EQ(poidToText(poid_, &ebuf_), "0.0.0.1 /account 12345 0");
    EXPECT_FALSE(PIN_ERR_IS_ERR(&ebuf_));
    EXPECT_STREQ(pin_errbuf_file_name(ebuf_.file), "EventFacilitiesDll/infUtilities");
    EXPECT_GT(ebuf_.line, 0);
    const std::string record =
        "do_custom_opcode : conversion event_poid to string = |0.0.0.1 /account 12345 0|\n";
    const std::string log = test::readFile(log_);
    EXPECT_EQ(countOf(log, record), 1u) << log;
    EXPECT_EQ(countOf(log, " L3 EventFacilitiesDll/infUtilities:"), 1u) << log;

    // Once the threshold is raised to warnings, a second conversion must add no record, so the
    // count stays at 1.
    pin_err_set_level(PIN_ERR_LEVEL_WARNING);
    poidToText(poid_, &ebuf_);
    EXPECT_EQ(countOf(test::readFile(log_), record), 1u) << "the record is detail, level 3";
}

TEST_F(PoidToTextTest, SkipsTheConversionWhileTheBufferHoldsAnError) {
    // The buffer is preset with an error whose value is 7. The conversion must then return "",
    // leave the code, value and line as they were, and still log the empty result.
    pin_set_err(&ebuf_, PIN_ERRLOC_FM, PIN_ERRCLASS_SYSTEM_DETERMINATE, PIN_ERR_BAD_OPCODE, 0, 0, 7);
    const pin_errbuf_t before = ebuf_;
    EXPECT_EQ(poidToText(poid_, &ebuf_), "");
    EXPECT_EQ(ebuf_.code, before.code);
    EXPECT_EQ(ebuf_.value, 7);
    EXPECT_EQ(ebuf_.line, before.line) << "no call site recorded for a call not made";
    EXPECT_NE(test::readFile(log_).find("do_custom_opcode : conversion event_poid to string = ||\n"),
              std::string::npos);
}

TEST_F(PoidToTextTest, LeavesAFailedConversionInTheBuffer) {
    // A null poid makes the conversion itself fail. The error stays in the buffer, and the log
    // shows the empty text.
    EXPECT_EQ(poidToText(nullptr, &ebuf_), "");
    EXPECT_TRUE(PIN_ERR_IS_ERR(&ebuf_));
    EXPECT_NE(test::readFile(log_).find("conversion event_poid to string = ||\n"), std::string::npos);
}

}  // namespace
}  // namespace fmzt
