/*
 * Tests retrieveValue, which walks a field path through an input flist and returns the address of
 * the value it finds, and valueText, which renders such a value. A path is a field number,
 * optionally followed by a colon, an element id or S, a hyphen and the rest of the path. Each
 * level logs its fieldString and passes the remainder down, so the records show the walk. A failed
 * lookup logs at error level and the walk still descends, ending with a debug record that the
 * final field can't be found. The FieldPathTest fixture builds one nested input and logs to a file
 * per test.
 */
#include "infUtilities/field_path.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host_log.h"
#include "host_values.h"
#include "pcm.h"
#include "temp_dir.h"

namespace fmzt {
namespace {

using test::addElement;
using test::FlistPtr;
using test::LogRecord;
using test::newFlist;
using test::putNumber;
using test::putString;

// Every test logs at level 3 into a file of its own.
class FieldPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::logEverythingTo(logFile_);

        // 7 "top seven" (string), 8 = 42 (code 2),
        // 11: [0] {7 = 100, 22: [4] {7 = 404}}, [2] {7 = 120}  (code 3)
        putString(input_.get(), 7, "top seven");
        // Field 8 is unsigned and each element's field 7 an enum, so paths must ask for these
        // types to find them.
        putNumber(input_.get(), PIN_FLDT_UINT, 8, 42);
        pin_flist_t* element0 = addElement(input_.get(), 11, 0);
        putNumber(element0, PIN_FLDT_ENUM, 7, 100);
        // Array 22 in element 0 has only element 4, which the two-step paths reach.
        putNumber(addElement(element0, 22, 4), PIN_FLDT_ENUM, 7, 404);
        putNumber(addElement(input_.get(), 11, 2), PIN_FLDT_ENUM, 7, 120);
    }
    // There is no context here; only the log level needs restoring.
    void TearDown() override { pin_err_set_level(PIN_ERR_LEVEL_DEFAULT); }

    std::vector<LogRecord> log() const { return test::readLogRecords(logFile_); }

    test::TempDir dir_;
    std::filesystem::path logFile_ = dir_.path() / "host.log";
    FlistPtr input_ = newFlist();
};

// Strings come back as their text; any other type is read as a signed 32-bit number, which
// suffices for the small values in these cases.
std::string shown(const void* value, int32_t type) {
    if (type == PIN_FLDT_STR) {
        return static_cast<const char*>(value);
    }
    return std::to_string(*static_cast<const int32_t*>(value));
}

// type is passed to retrieveValue and must equal the stored type for the final field to be found.
struct PathCase {
    const char* name;
    const char* path;
    int32_t type;
    const char* value;  // as shown(); null when not found
    // The path of every level walked, and the failure records in order.
    std::vector<std::string> levels;
    std::vector<std::string> failures;
};

// Error-level records written when an element or substructure lookup fails at some level.
const char* const kElemFailure = "retrieveValue : ERROR with PIN_FLIST_ELEM_GET";
const char* const kSubstrFailure = "retrieveValue : ERROR with PIN_FLIST_SUBSTR_GET";

// A missing colon, an element id that is not a number, or S followed by more all read element 0
// (value 100). After a colon, S exactly selects the substructure, and for array 11 that also reads
// 100. S as the whole path names field 0. The field number ends at its last digit. Numbers above
// 2^24 read as fields 7 and 11 here: 16777223 = 2^24 + 7 and 16777227 = 2^24 + 11. Each failed
// level logs its failure and the walk goes on, so three missing elements give three failures
// before field 7 is not found.
TEST_F(FieldPathTest, WalksPathsToTheValue) {
    const std::vector<PathCase> cases = {
        {"top string", "7", PIN_FLDT_STR, "top seven", {"7"}, {}},
        {"top number", "8", PIN_FLDT_UINT, "42", {"8"}, {}},
        {"element", "11:2-7", PIN_FLDT_ENUM, "120", {"11:2-7", "7"}, {}},
        {"substructure is element 0", "11:S-7", PIN_FLDT_ENUM, "100", {"11:S-7", "7"}, {}},
        {"two steps", "11:0-22:4-7", PIN_FLDT_ENUM, "404", {"11:0-22:4-7", "22:4-7", "7"}, {}},
        {"step without colon", "11-7", PIN_FLDT_ENUM, "100", {"11-7", "7"}, {}},
        {"element id not a number", "11:x-7", PIN_FLDT_ENUM, "100", {"11:x-7", "7"}, {}},
        {"S with more is an element step", "11:S2-7", PIN_FLDT_ENUM, "100", {"11:S2-7", "7"}, {}},
        {"digits end the number", "7abc", PIN_FLDT_STR, "top seven", {"7abc"}, {}},
        {"final field above 2^24", "16777223", PIN_FLDT_STR, "top seven", {"16777223"}, {}},
        {"array field above 2^24", "16777227:2-7", PIN_FLDT_ENUM, "120", {"16777227:2-7", "7"}, {}},
        {"missing final field",
         "11:2-9",
         PIN_FLDT_ENUM,
         nullptr,
         {"11:2-9", "9"},
         {"field 9 can't be found in the in_flist"}},
        {"type is part of the field",
         "7",
         PIN_FLDT_ENUM,
         nullptr,
         {"7"},
         {"field 7 can't be found in the in_flist"}},
        {"S alone names field 0",
         "S",
         PIN_FLDT_STR,
         nullptr,
         {"S"},
         {"field 0 can't be found in the in_flist"}},
        {"missing element",
         "11:5-7",
         PIN_FLDT_ENUM,
         nullptr,
         {"11:5-7", "7"},
         {kElemFailure, "field 7 can't be found in the in_flist"}},
        {"missing substructure",
         "12:S-7",
         PIN_FLDT_ENUM,
         nullptr,
         {"12:S-7", "7"},
         {kSubstrFailure, "field 7 can't be found in the in_flist"}},
        {"missing element three levels deep",
         "11:5-22:4-33:1-7",
         PIN_FLDT_ENUM,
         nullptr,
         {"11:5-22:4-33:1-7", "22:4-33:1-7", "33:1-7", "7"},
         {kElemFailure, kElemFailure, kElemFailure, "field 7 can't be found in the in_flist"}},
        {"missing second step",
         "11:0-22:5-7",
         PIN_FLDT_ENUM,
         nullptr,
         {"11:0-22:5-7", "22:5-7", "7"},
         {kElemFailure, "field 7 can't be found in the in_flist"}},
    };
    for (const PathCase& c : cases) {
        const std::size_t before = log().size();
        pin_errbuf_t ebuf{};
        // valueField starts non-null so that a failed walk is seen to reset it to null.
        const void* valueField = &ebuf;
        const bool found = retrieveValue(valueField, c.path, c.type, input_.get(), &ebuf);

        // The walk must leave the buffer clear even after its lookup failures.
        EXPECT_FALSE(PIN_ERR_IS_ERR(&ebuf)) << c.name;
        ASSERT_EQ(found, c.value != nullptr) << c.name;
        if (found) {
            ASSERT_NE(valueField, nullptr) << c.name;
            EXPECT_EQ(shown(valueField, c.type), c.value) << c.name;
        } else {
            EXPECT_EQ(valueField, nullptr) << c.name;
        }

        std::vector<std::string> levels;
        std::vector<std::string> failures;
        const std::vector<LogRecord> records = log();
        for (std::size_t i = before; i < records.size(); ++i) {
            const std::string& text = records[i].text;
            if (text.starts_with("fieldString = |")) {
                // 15 is the length of "fieldString = |", and the closing bar is dropped as well,
                // leaving just the path of that level.
                levels.push_back(text.substr(15, text.size() - 16));
            } else if (text.find("ERROR with") != std::string::npos) {
                // Lookup failures are logged as errors, while a final field not found is only a
                // debug record.
                EXPECT_EQ(records[i].level, PIN_ERR_LEVEL_ERROR) << c.name;
                failures.push_back(text);
            } else if (text.find("can't be found") != std::string::npos) {
                EXPECT_EQ(records[i].level, PIN_ERR_LEVEL_DEBUG) << c.name;
                failures.push_back(text);
            }
        }
        EXPECT_EQ(levels, c.levels) << c.name;
        EXPECT_EQ(failures, c.failures) << c.name;
    }
}

// The address handed back is the flist's own storage, the same one pini_flist_get returns for
// element 2's field 7.
TEST_F(FieldPathTest, ValueIsTheFlistsOwn) {
    pin_errbuf_t ebuf{};
    const auto* element = static_cast<const pin_flist_t*>(
        pini_flist_get(input_.get(), PIN_MAKE_FLD(PIN_FLDT_ARRAY, 11), 2, 0, 0, &ebuf));
    const void* own = pini_flist_get(element, PIN_MAKE_FLD(PIN_FLDT_ENUM, 7), 0, 0, 0, &ebuf);
    ASSERT_FALSE(PIN_ERR_IS_ERR(&ebuf));

    const void* valueField = nullptr;
    ASSERT_TRUE(retrieveValue(valueField, "11:2-7", PIN_FLDT_ENUM, input_.get(), &ebuf));
    EXPECT_EQ(valueField, own);
}

// The worked example: every record of a found and of a missing element.
TEST_F(FieldPathTest, LogsEveryLevel) {
    struct Case {
        const char* path;
        std::vector<test::ExpectedRecord> expected;
    };
    const std::vector<Case> cases = {
        {"11:2-7",
         {{3, "retrieve value : start"},
          {3, "fieldString = |11:2-7|"},
          {3, "in_flistp = "},
          {3, "retrieve value : start"},
          {3, "fieldString = |7|"},
          {3, "in_flistp = "},
          {3, "field = 7"},
          {3, "type = 3"},
          {3, "valueField = |120|"}}},
        {"11:5-7",
         {{3, "retrieve value : start"},
          {3, "fieldString = |11:5-7|"},
          {3, "in_flistp = "},
          {1, kElemFailure},
          {3, "retrieve value : start"},
          {3, "fieldString = |7|"},
          {3, "in_flistp = "},
          {3, "field = 7"},
          {3, "type = 3"},
          {3, "field 7 can't be found in the in_flist"}}},
    };
    for (const Case& c : cases) {
        const std::size_t before = log().size();
        pin_errbuf_t ebuf{};
        const void* valueField = nullptr;
        retrieveValue(valueField, c.path, PIN_FLDT_ENUM, input_.get(), &ebuf);

        const std::vector<LogRecord> records = log();
        // Only the records written by this call are compared, and exactly, so the order and count
        // of every level's records are fixed.
        test::expectExactRecords({records.begin() + static_cast<std::ptrdiff_t>(before), records.end()},
                                 c.expected, c.path);
    }
}

// An error already in the buffer makes the first lookup fail, whether it looks up a field, an
// element or a substructure. The call must still clear the buffer and leave valueField null.
TEST_F(FieldPathTest, ErrorOnEntryFailsTheFirstLookup) {
    const struct {
        const char* path;
        const char* firstFailure;
    } cases[] = {
        {"7", "field 7 can't be found in the in_flist"},
        {"11:2-7", kElemFailure},
        {"11:S-7", kSubstrFailure},
    };
    for (const auto& c : cases) {
        const std::size_t before = log().size();
        pin_errbuf_t ebuf{};
        pin_set_err(&ebuf, PIN_ERRLOC_FM, PIN_ERRCLASS_SYSTEM_DETERMINATE, PIN_ERR_BAD_OPCODE, 0, 0, 0);
        const void* valueField = nullptr;
        EXPECT_FALSE(retrieveValue(valueField, c.path, PIN_FLDT_STR, input_.get(), &ebuf)) << c.path;
        EXPECT_FALSE(PIN_ERR_IS_ERR(&ebuf)) << c.path;
        EXPECT_EQ(valueField, nullptr) << c.path;

        const std::vector<LogRecord> records = log();
        bool seen = false;
        // The scan stops at the first record equal to the expected failure.
        for (std::size_t i = before; i < records.size() && !seen; ++i) {
            seen = records[i].text == c.firstFailure;
        }
        EXPECT_TRUE(seen) << c.path;
    }
}

// valueText renders by type: strings as text, INT as signed, UINT and ENUM as unsigned, so -1
// shows as 4294967295. Other types show only their type code, and a null address shows "(no
// value)".
TEST(ValueText, RendersWithoutReadingBeyondTheValue) {
    const int32_t minusOne = -1;
    const int32_t seven = 7;
    const struct {
        const char* name;
        const void* value;
        int32_t type;
        const char* expected;
    } cases[] = {
        {"string", "new york", PIN_FLDT_STR, "new york"},
        {"signed integer", &minusOne, PIN_FLDT_INT, "-1"},
        {"unsigned integer", &minusOne, PIN_FLDT_UINT, "4294967295"},
        {"enum as unsigned", &seven, PIN_FLDT_ENUM, "7"},
        {"not a text or number", &seven, PIN_FLDT_POID, "(value of type 7)"},
        {"no address", nullptr, PIN_FLDT_STR, "(no value)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(valueText(c.value, c.type), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace fmzt
