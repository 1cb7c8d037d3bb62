/*
 * Drives isConstraintSatisfied with constraint texts against one input flist and a pcm object
 * store, checking both its boolean result and the log records it writes. A two-component
 * constraint pairs a field with exists or not_exists and is answered by whether a READ_OBJ of the
 * object succeeds in the store. A three-component constraint pairs a field path and type code with
 * a sign and a reference, and compares them with the value found in the input. The ConstraintTest
 * fixture builds the input, opens a context and logs to a file per test; each case notes the log
 * size before its call and inspects only the records added after it. Buffers handed in with an
 * error already set show how an existing error changes lookups.
 */
#include "infUtilities/constraint.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host_log.h"
#include "host_values.h"
#include "pcm.h"
#include "temp_dir.h"

namespace fmzt {
namespace {

using test::addElement;
using test::ExpectedRecord;
using test::FlistPtr;
using test::LogRecord;
using test::newFlist;
using test::putNumber;
using test::putPoid;
using test::putString;

// This POID is put into the input as field 16 and is also given to the object that storeObject
// adds to the context.
constexpr const char* kObject = "0.0.0.1 /account 12345 0";

// stored says whether the object is put into the context first, though only ExistenceTests acts on
// it. holds is the expected result, and records are the log records expected, in order.
struct ConstraintCase {
    const char* name;
    const char* constraint;
    bool stored;
    bool holds;
    std::vector<ExpectedRecord> records;
};

// The expected records appear in this order (others may stand between),
// and every error or warning record is one of them.
void expectRecords(const std::vector<LogRecord>& records, const std::vector<ExpectedRecord>& expected,
                   const std::string& name) {
    // Greedy subsequence match: each record either advances to the next expected one or must be
    // less severe than a warning (level above PIN_ERR_LEVEL_WARNING), so any unexpected error or
    // warning fails. With an empty expected list only that severity check remains.
    std::size_t next = 0;
    for (const LogRecord& record : records) {
        if (next < expected.size() && expected[next].matches(record)) {
            ++next;
        } else {
            EXPECT_GT(record.level, PIN_ERR_LEVEL_WARNING) << name << ": unexpected record " << record.text;
        }
    }
    // Every expected record must have been matched; the message names the first one not found.
    EXPECT_EQ(next, expected.size()) << name << ": missing record "
                                     << (next < expected.size() ? expected[next].text : "");
}

// Every test logs at level 3 into a file of its own and has an object
// store (a context) of its own; the object is stored on demand.
class ConstraintTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::logEverythingTo(logFile_);

        // 16 the object's POID, 7 "" (string), 8 = 5, 9 = 2^32 - 1,
        // 10 = 0 (code 3), 12 = 5 (code 1), 13 = 7 (code 2),
        // 11: [0] {7 "in new york city"}, [2] {7 = 120 (code 3)}
        putPoid(input_.get(), 16, kObject);
        putString(input_.get(), 7, "");
        putNumber(input_.get(), PIN_FLDT_ENUM, 8, 5);
        // The enum is stored as -1, which reads back as 4294967295 under unsigned comparison; the
        // 2^32 - 1 cases rely on this.
        putNumber(input_.get(), PIN_FLDT_ENUM, 9, -1);
        putNumber(input_.get(), PIN_FLDT_ENUM, 10, 0);
        putNumber(input_.get(), PIN_FLDT_INT, 12, 5);
        putNumber(input_.get(), PIN_FLDT_UINT, 13, 7);
        // Array 11 has elements 0 and 2 only. Element 0 holds a string 7 and element 2 an enum 7,
        // and element 5, used by the missing-element cases, is absent.
        putString(addElement(input_.get(), 11, 0), 7, "in new york city");
        putNumber(addElement(input_.get(), 11, 2), PIN_FLDT_ENUM, 7, 120);
    }
    void TearDown() override {
        // Each test owns its context, so TearDown closes it; resetting the level keeps later tests
        // from logging at level 3.
        pcm_context_close(context_);
        pin_err_set_level(PIN_ERR_LEVEL_DEFAULT);
    }

    void storeObject() {
        FlistPtr object = newFlist();
        putPoid(object.get(), 16, kObject);
        putString(object.get(), 7, "stored");
        // A fresh buffer, so any error here comes from the add itself, and the ASSERT stops the
        // test.
        pin_errbuf_t ebuf{};
        pcm_context_add_object(context_, object.get(), &ebuf);
        ASSERT_FALSE(PIN_ERR_IS_ERR(&ebuf));
    }

    std::vector<LogRecord> log() const { return test::readLogRecords(logFile_); }
    std::vector<LogRecord> logSince(std::size_t first) const {
        std::vector<LogRecord> records = log();
        // Assumes the log only grows during a test, so first never exceeds the current count.
        records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(first));
        return records;
    }

    // Evaluates the case's constraint with `entry` in the error buffer: the
    // result is the case's, the buffer ends clear, the case's records are
    // logged.
    void expectCase(const ConstraintCase& c, pin_errbuf_t entry = {}) {
        // Counting records before the call keeps this evaluation's records apart from SetUp and
        // earlier cases.
        const std::size_t before = log().size();
        EXPECT_EQ(isConstraintSatisfied(c.constraint, context_, input_.get(), &entry), c.holds) << c.name;
        // The buffer must end clear even when entry came in with an error, as ErrorOnEntry relies
        // on.
        EXPECT_FALSE(PIN_ERR_IS_ERR(&entry)) << c.name;
        expectRecords(logSince(before), c.records, c.name);
    }

    // dir_ is declared before logFile_, so it is constructed first; logFile_'s initialiser needs
    // it.
    test::TempDir dir_;
    std::filesystem::path logFile_ = dir_.path() / "host.log";
    FlistPtr input_ = newFlist();
    pcm_context_t context_ = pcm_context_open();
};

// Level-3 records that follow the store lookup in existence tests, and the level-2 record for a
// field absent from the input.
const ExpectedRecord kReadWorked{3, "READ_OBJ was working properly -> exist"};
const ExpectedRecord kReadFailed{3, "READ_OBJ was not working properly -> not exist"};
const ExpectedRecord kFieldMissing{2, "Error : field can't be found in the in_flist"};

// Only the exact lowercase keyword exists depends on the store: it is true when stored, and
// not_exists inverts it. Any other keyword, misspelt or upper-case, yields true whether or not the
// object is stored. A missing field makes the read fail, so exists is false and not_exists true. A
// path is looked up by its first number only, 11 here, which is reported missing. Outer blanks are
// trimmed, but two inner spaces give three components, which turns the constraint into a failed
// comparison.
TEST_F(ConstraintTest, ExistenceTests) {
    const std::vector<ConstraintCase> cases = {
        {"exists, stored", "16 exists", true, true, {{3, "field = 16"}, kReadWorked}},
        {"exists, not stored", "16 exists", false, false, {kReadFailed}},
        {"not_exists, stored", "16 not_exists", true, false, {kReadWorked}},
        {"not_exists, not stored", "16 not_exists", false, true, {kReadFailed}},
        {"mistyped keyword, stored", "16 exist", true, true, {kReadWorked}},
        {"mistyped keyword, not stored", "16 exist", false, true, {kReadFailed}},
        {"keyword counts case", "16 EXISTS", false, true, {kReadFailed}},
        {"field missing", "99 exists", true, false, {kFieldMissing, kReadFailed}},
        {"field missing, not_exists", "99 not_exists", true, true, {kFieldMissing, kReadFailed}},
        {"path tests its top field",
         "11:2-16 exists",
         true,
         false,
         {{3, "field = 11"}, kFieldMissing, kReadFailed}},
        {"blanks around", " \t16 exists \r", true, true, {{3, "constraint = |16 exists|"}, kReadWorked}},
        {"two spaces make a comparison",
         "16  exists",
         true,
         false,
         {{3, "nb_components = 3"},
          {3, "COMPARISON"},
          {3, "type = 0"},
          {3, "fieldString = |16|"},
          {3, "isConstraintSatisfied ERREUR : The given field 16 cannot be retrieved"}}},
    };
    for (const ConstraintCase& c : cases) {
        // Reopening the context per case drops any object stored by the previous case.
        pcm_context_close(context_);
        context_ = pcm_context_open();
        if (c.stored) {
            storeObject();
        }
        expectCase(c);
    }
}

// The existence test must not change the input: both its text dump and the address of its POID
// value stay the same across all three constraints.
TEST_F(ConstraintTest, ExistenceTestLeavesTheInputAsItWas) {
    storeObject();
    pin_errbuf_t ebuf{};
    const void* poidBefore = pini_flist_get(input_.get(), PIN_FLD_POID, 0, 0, 0, &ebuf);
    const std::string before = test::textOf(input_.get());
    // A dump equal to that of a null flist would make the comparisons below meaningless.
    ASSERT_NE(before, test::textOf(nullptr));

    const struct {
        const char* constraint;
        bool holds;
    } cases[] = {{"16 exists", true}, {"16 not_exists", false}, {"99 exists", false}};
    for (const auto& [constraint, holds] : cases) {
        EXPECT_EQ(isConstraintSatisfied(constraint, context_, input_.get(), &ebuf), holds) << constraint;
        EXPECT_EQ(test::textOf(input_.get()), before) << constraint;
        EXPECT_EQ(pini_flist_get(input_.get(), PIN_FLD_POID, 0, 0, 0, &ebuf), poidBefore) << constraint;
    }
}

// Type code 3 compares as unsigned 32-bit numbers, and so does the reference. So -1 becomes
// 4294967295, 5 < -1 holds, 4294967295 < -1 does not, and 5 > -6 fails because -6 becomes
// 4294967290. A reference that is not a number reads 0, and element 2's 120 meets >= 100 but not
// >= 121. The code must match the stored type: 8;2 finds nothing because 8 is an enum. No code or
// code 0 also finds nothing, code 1 is retrieved but never examined, and an unlisted sign such as
// =< is a level-1 syntax error.
TEST_F(ConstraintTest, NumberComparisons) {
    const std::vector<ConstraintCase> cases = {
        {"worked example holds",
         "11:2-7;3 >= 100",
         false,
         true,
         {{3, "type = 3"},
          {3, "fieldString = |11:2-7|"},
          {3, "ATTENTION : valueField = |120|"},
          {3, "comparaison SUPERIEUR_EQUAL"}}},
        {"worked example fails", "11:2-7;3 >= 121", false, false, {{3, "comparaison SUPERIEUR_EQUAL"}}},
        {"equal", "8;3 = 5", false, true, {{3, "comparaison EQUAL"}}},
        {"not equal", "8;3 = 6", false, false, {{3, "comparaison EQUAL"}}},
        {"below", "8;3 < 6", false, true, {{3, "comparaison INFERIEUR"}}},
        {"not below", "8;3 < 5", false, false, {{3, "comparaison INFERIEUR"}}},
        {"above", "8;3 > 4", false, true, {{3, "comparaison SUPERIEUR"}}},
        {"not above", "8;3 > 5", false, false, {{3, "comparaison SUPERIEUR"}}},
        {"below or equal", "8;3 <= 5", false, true, {{3, "comparaison INFERIEUR_EQUAL"}}},
        {"not below or equal", "8;3 <= 4", false, false, {{3, "comparaison INFERIEUR_EQUAL"}}},
        {"not above or equal", "8;3 >= 6", false, false, {{3, "comparaison SUPERIEUR_EQUAL"}}},
        {"type code 2", "13;2 <= 7", false, true, {{3, "ATTENTION : valueField = |7|"}}},
        {"negative reference wraps", "8;3 < -1", false, true, {{3, "comparaison INFERIEUR"}}},
        {"nothing is below 2^32 - 1 but itself",
         "9;3 < -1",
         false,
         false,
         {{3, "ATTENTION : valueField = |4294967295|"}, {3, "comparaison INFERIEUR"}}},
        {"large reference unsigned", "9;3 = 4294967295", false, true, {}},
        {"value above 2^31 is large", "9;3 > 2147483647", false, true, {}},
        {"negative reference is large", "8;3 > -6", false, false, {}},
        {"reference not a number reads 0", "10;3 = abc", false, true, {}},
        {"sign in other order",
         "8;3 =< 5",
         false,
         false,
         {{1,
           "ERROR in the syntaxe of the config file (comparison of numbers) : =< does not "
           "match a key word."}}},
        {"no type code",
         "8 = 5",
         false,
         false,
         {{3, "type = 0"},
          {3, "fieldString = |8|"},
          {3, "isConstraintSatisfied ERREUR : The given field 8 cannot be retrieved"}}},
        {"type is part of the field",
         "8;2 = 5",
         false,
         false,
         {{3, "isConstraintSatisfied ERREUR : The given field 8;2 cannot be retrieved"}}},
        {"type code 1 not examined",
         "12;1 = 5",
         false,
         false,
         {{3, "ATTENTION : valueField = |5|"}, {3, "isConstraintSatisfied WARNING : type no examined"}}},
        {"type code 0 finds no field",
         "8;0 = 5",
         false,
         false,
         {{3, "isConstraintSatisfied ERREUR : The given field 8;0 cannot be retrieved"}}},
        {"missing element",
         "11:5-7;3 = 1",
         false,
         false,
         {{1, "retrieveValue : ERROR with PIN_FLIST_ELEM_GET"},
          {3, "isConstraintSatisfied ERREUR : The given field 11:5-7;3 cannot be retrieved"}}},
    };
    for (const ConstraintCase& c : cases) {
        expectCase(c);
    }
}

// Type code 5 compares as strings. A double-quoted reference is one component with its quotes
// removed, so it may hold blanks or be empty. equal, nequal and the sign keywords are
// case-sensitive. contains needs the whole reference inside the value, and an empty reference is
// contained even in an empty value. A string field asked for under code 3 is not found.
TEST_F(ConstraintTest, StringComparisons) {
    const std::vector<ConstraintCase> cases = {
        {"quoted reference with a blank",
         R"(11:S-7;5 contains "new york")",
         false,
         true,
         {{3, "value = |in new york city|"},
          {3, "sign = |contains|"},
          {3, "reference = |new york|"},
          {3, "contains string ?"}}},
        {"equal", R"(11:S-7;5 equal "in new york city")", false, true, {{3, "equal string ?"}}},
        {"equal counts case", R"(11:S-7;5 equal "IN NEW YORK CITY")", false, false, {{3, "equal string ?"}}},
        {"nequal", R"(11:S-7;5 nequal "in new york city")", false, false, {{3, "different string ?"}}},
        {"nequal counts case",
         R"(11:S-7;5 nequal "In new york city")",
         false,
         true,
         {{3, "different string ?"}}},
        {"equal to the empty text",
         R"(7;5 equal "")",
         false,
         true,
         {{3, "item 0 = |7;5|\nitem 1 = |equal|\nitem 2 = ||"}, {3, "equal string ?"}}},
        {"contains empty reference", R"(11:S-7;5 contains "")", false, true, {}},
        {"empty value contains empty reference", R"(7;5 contains "")", false, true, {}},
        {"empty value", "7;5 contains x", false, false, {}},
        {"reference longer than the value", R"(11:S-7;5 contains "in new york city!")", false, false, {}},
        {"sign counts case",
         "11:S-7;5 EQUAL x",
         false,
         false,
         {{1,
           "ERROR in the syntaxe of the config file (comparison of string): EQUAL does not "
           "match a key word."}}},
        {"string under a number code",
         "7;3 = 0",
         false,
         false,
         {{3, "isConstraintSatisfied ERREUR : The given field 7;3 cannot be retrieved"}}},
    };
    for (const ConstraintCase& c : cases) {
        expectCase(c);
    }
}

// Every record of one evaluation of each kind, in order; a flist dump is
// matched by its label.
TEST_F(ConstraintTest, LogsEveryStep) {
    // The object is stored so that the exists case reads it and logs the returned flist.
    storeObject();
    const struct {
        const char* constraint;
        std::vector<ExpectedRecord> expected;
    } cases[] = {
        {"16 exists",
         {{3, "isConstraintSatisfied : start"},
          {3, "constraint = |16 exists|"},
          {3, "nb_components = 2"},
          {3, "item 0 = |16|\nitem 1 = |exists|"},
          {3, "EXIST OR NOT EXIST"},
          {3, "field = 16"},
          kReadWorked,
          {3, "the return flist is "}}},
        {R"( 11:S-7;5 contains "new york" )",
         {{3, "isConstraintSatisfied : start"},
          {3, R"(constraint = |11:S-7;5 contains "new york"|)"},
          {3, "nb_components = 3"},
          {3, "item 0 = |11:S-7;5|\nitem 1 = |contains|\nitem 2 = |new york|"},
          {3, "COMPARISON"},
          {3, "traitment of the first component"},
          {3, "type = 5"},
          {3, "fieldString = |11:S-7|"},
          {3, "retrieve value : start"},
          {3, "fieldString = |11:S-7|"},
          {3, "in_flistp = "},
          {3, "retrieve value : start"},
          {3, "fieldString = |7|"},
          {3, "in_flistp = "},
          {3, "field = 7"},
          {3, "type = 5"},
          {3, "valueField = |in new york city|"},
          {3, "ATTENTION : valueField = |in new york city|"},
          {3, "value = |in new york city|"},
          {3, "sign = |contains|"},
          {3, "reference = |new york|"},
          {3, "contains string ?"}}},
    };
    // expectExactRecords requires exactly these records. The comparison logs the path once in
    // isConstraintSatisfied, then retrieveValue logs each level it walks, 11:S-7 and then 7,
    // before the value and the comparison keyword.
    for (const auto& c : cases) {
        const std::size_t before = log().size();
        pin_errbuf_t ebuf{};
        EXPECT_TRUE(isConstraintSatisfied(c.constraint, context_, input_.get(), &ebuf)) << c.constraint;
        test::expectExactRecords(logSince(before), c.expected, c.constraint);
    }
}

// Counts other than two and three, and constraints that do not fit five
// components of 63 characters, are false after the components are shown,
// with no host call: an error already in the buffer stays as it was.
TEST_F(ConstraintTest, OtherCountsAreNeverSatisfied) {
    storeObject();
    // One character more than a component may hold.
    const std::string longKeyword(64, 'x');
    const struct {
        const char* name;
        std::string constraint;
        const char* count;  // null: the list's own count of an overflow is not pinned
    } cases[] = {
        {"empty", "", "nb_components = 1"},
        {"one component", "16", "nb_components = 1"},
        {"four components", "8;3 = 5 5", "nb_components = 4"},
        {"six components", "a b c d e f", nullptr},
        {"component of 64 characters", "16 " + longKeyword, "nb_components = 2"},
    };
    for (const auto& c : cases) {
        // Each case runs once with a clear buffer and once with an error already set.
        for (const bool errorOnEntry : {false, true}) {
            pin_errbuf_t ebuf{};
            if (errorOnEntry) {
                pin_set_err(&ebuf, PIN_ERRLOC_FM, PIN_ERRCLASS_SYSTEM_DETERMINATE, PIN_ERR_BAD_OPCODE, 0, 0,
                            1234);
            }
            const pin_errbuf_t entry = ebuf;
            const std::size_t before = log().size();
            EXPECT_FALSE(isConstraintSatisfied(c.constraint, context_, input_.get(), &ebuf)) << c.name;
            // memcmp covers the whole struct, so no field of the buffer may change, not only the
            // error code.
            EXPECT_EQ(std::memcmp(&ebuf, &entry, sizeof ebuf), 0) << c.name;
            const std::vector<LogRecord> records = logSince(before);
            // These are the same first four records LogsEveryStep shows, with the component count
            // as the third.
            ASSERT_EQ(records.size(), 4u) << c.name;
            if (c.count != nullptr) {
                EXPECT_EQ(records[2].text, c.count) << c.name;
            } else {
                EXPECT_TRUE(records[2].text.starts_with("nb_components = ")) << c.name;
            }
        }
    }
}

// With an error already in the buffer, every input lookup fails. Existence tests log the field as
// missing, so exists is false and not_exists true, and comparisons fail at their first lookup,
// whether an element or a top field. expectCase still requires the buffer to end clear.
TEST_F(ConstraintTest, ErrorOnEntry) {
    storeObject();
    const std::vector<ConstraintCase> cases = {
        {"exists counts the field missing", "16 exists", true, false, {kFieldMissing, kReadFailed}},
        {"not_exists counts the field missing", "16 not_exists", true, true, {kFieldMissing, kReadFailed}},
        {"comparison fails its first lookup",
         "11:2-7;3 >= 100",
         true,
         false,
         {{1, "retrieveValue : ERROR with PIN_FLIST_ELEM_GET"},
          {3, "isConstraintSatisfied ERREUR : The given field 11:2-7;3 cannot be retrieved"}}},
        {"comparison of a top field",
         "8;3 = 5",
         true,
         false,
         {{3, "field 8 can't be found in the in_flist"},
          {3, "isConstraintSatisfied ERREUR : The given field 8;3 cannot be retrieved"}}},
    };
    for (const ConstraintCase& c : cases) {
        // A new buffer is built for each case, since expectCase works on its own copy.
        pin_errbuf_t entry{};
        pin_set_err(&entry, PIN_ERRLOC_FM, PIN_ERRCLASS_SYSTEM_DETERMINATE, PIN_ERR_BAD_OPCODE, 0, 0, 1234);
        expectCase(c, entry);
    }
}

}  // namespace
}  // namespace fmzt
