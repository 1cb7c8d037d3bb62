/*
 * Tests the text helpers: trimming of six blank characters, decimalValue, exact and
 * letter-case-blind comparison, and prefix, character and substring search. It also tests
 * removeCharAt, and split and splitQuoted into a FieldList that bounds both the number and the
 * size of its fields. The remaining tests cover textBefore and textAfter, and readLine, which
 * reads a stream in pieces of at most kLineCapacity characters.
 */
#include "infUtilities/text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace fmzt {
namespace {

// The blanks case shows the six characters: space, tab, carriage return, line feed, vertical tab
// and backspace. Form feed and byte 0xA0 are kept.
TEST(TextTest, TrimRemovesExactlyTheSixBlanks) {
    struct Case {
        const char* name;
        std::string text;
        std::string left, right, both;
    } cases[] = {
        {"blanks around a, space, b", "\t a b \r", "a b \r", "\t a b", "a b"},
        {"blanks only", " \t\r\n\v\b", "", "", ""},
        {"empty", "", "", "", ""},
        {"leading form feed stays", "\fx ", "\fx ", "\fx", "\fx"},
        {"trailing form feed stays", " x\f", "x\f", " x\f", "x\f"},
        {"inner blanks stay", "a \t b", "a \t b", "a \t b", "a \t b"},
        {"byte 0xA0 is no blank", "\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0"},
    };
    for (const Case& c : cases) {
        std::string left = c.text, right = c.text, both = c.text;
        trimLeft(left);
        trimRight(right);
        trim(both);
        EXPECT_EQ(left, c.left) << c.name;
        EXPECT_EQ(right, c.right) << c.name;
        EXPECT_EQ(both, c.both) << c.name;
    }
}

// The value wraps modulo 2^32 instead of saturating: "4294967297" is 2^32 + 1 and gives 1, and
// "2147483648" gives the smallest int32_t. Unlike trim, form feed counts as leading white space
// here. A sign followed by a non-digit gives 0.
TEST(TextTest, DecimalValue) {
    struct Case {
        const char* name;
        const char* text;
        int32_t value;
    } cases[] = {
        {"digits then text", "7abc", 7},
        {"leading white space and minus", " \t-12", -12},
        {"plus", "+5", 5},
        {"form feed is white space here", "\f3", 3},
        {"no digits", "abc", 0},
        {"empty", "", 0},
        {"sign alone", "-", 0},
        {"blank after the sign", "- 5", 0},
        {"largest", "2147483647", std::numeric_limits<int32_t>::max()},
        {"wraps past the largest", "2147483648", std::numeric_limits<int32_t>::min()},
        {"wraps modulo 2^32", "4294967297", 1},
        {"minus of the smallest", "-2147483648", std::numeric_limits<int32_t>::min()},
        {"many digits", "99999999999999999999999", static_cast<int32_t>(4135583743u)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decimalValue(c.text), c.value) << c.name;
    }
}

// Only letters fold. '^' and '~' are 32 apart, as a lower-case letter is from its capital, yet
// they are not folded. Each pair is also compared the other way round to check symmetry.
TEST(TextTest, Comparisons) {
    struct Case {
        const char* name;
        std::string a, b;
        bool equal, equalNoCase;
    } cases[] = {
        {"same", "abc", "abc", true, true},
        {"letter case", "ABC", "abc", false, true},
        {"^ and ~ are 32 apart but no letters", "^", "~", false, false},
        {"[ and {", "[", "{", false, false},
        {"@ and `", "@", "`", false, false},
        {"latin-1 letters do not fold", "\xC0", "\xE0", false, false},
        {"trailing space", "abc", "abc ", false, false},
        {"prefix", "ab", "abc", false, false},
        {"both empty", "", "", true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isEqual(c.a, c.b), c.equal) << c.name;
        EXPECT_EQ(isEqualNoCase(c.a, c.b), c.equalNoCase) << c.name;
        EXPECT_EQ(isEqualNoCase(c.b, c.a), c.equalNoCase) << c.name << " (swapped)";
    }
}

TEST(TextTest, SearchesInText) {
    // The prefix comes first and the text second, so an empty prefix matches any text.
    EXPECT_TRUE(startsWith("", "abc"));
    EXPECT_TRUE(startsWith("", ""));
    EXPECT_TRUE(startsWith("--", "-- note"));
    EXPECT_FALSE(startsWith("--", " --"));
    EXPECT_FALSE(startsWith("abcd", "abc"));

    EXPECT_TRUE(containsChar("abc", 'c'));
    EXPECT_FALSE(containsChar("abc", 'd'));
    EXPECT_FALSE(containsChar("", 'a'));
    // The terminating zero of the text does not count as a character found.
    EXPECT_FALSE(containsChar("", '\0'));

    // Also text first, then part; an empty part is found in any text.
    EXPECT_TRUE(containsText("abc", ""));
    EXPECT_TRUE(containsText("", ""));
    EXPECT_TRUE(containsText("abc", "bc"));
    EXPECT_TRUE(containsText("abc", "abc"));
    EXPECT_FALSE(containsText("abc", "abcd"));
    EXPECT_FALSE(containsText("abc", "ac"));
}

TEST(TextTest, RemoveCharAt) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t position;
        std::string result;
    } cases[] = {
        {"first", "abc", 0, "bc"},       {"middle", "abc", 1, "ac"},         {"last", "abc", 2, "ab"},
        {"at the end", "abc", 3, "abc"}, {"far beyond", "abc", 1000, "abc"}, {"empty", "", 0, ""},
    };
    // Each case is copied so that it can be changed. A position at or beyond the end leaves the
    // text unchanged.
    for (Case c : cases) {
        removeCharAt(c.text, c.position);
        EXPECT_EQ(c.text, c.result) << c.name;
    }
}

struct SplitCase {
    const char* name;
    std::string text;
    char separator;
    // The most fields the list keeps; any further fields are dropped and overflow is set.
    int32_t maxFields;
    // This size counts one slot more than the characters a field can hold: with size 3, "abcd" is
    // cut to "ab" and overflow is set, while "ab" fits.
    std::size_t fieldSize;
    std::vector<std::string> fields;
    bool overflow;
};

void expectSplit(const SplitCase& c, const FieldList& list) {
    EXPECT_EQ(list.count, static_cast<int32_t>(c.fields.size())) << c.name;
    EXPECT_EQ(list.fields, c.fields) << c.name;
    EXPECT_EQ(list.overflow, c.overflow) << c.name;
}

TEST(TextTest, Split) {
    const SplitCase cases[] = {
        {"empty fields kept", "a;;b;", ';', 100, 128, {"a", "", "b", ""}, false},
        {"empty text gives one empty field", "", ';', 100, 128, {""}, false},
        {"no separator", "abc", ';', 100, 128, {"abc"}, false},
        {"fields not trimmed", " a = b ", '=', 32, 128, {" a ", " b "}, false},
        {"quotes are ordinary", "\"a b\" c", ' ', 5, 64, {"\"a", "b\"", "c"}, false},
        {"exactly the capacity", "a.b", '.', 2, 2, {"a", "b"}, false},
        {"more fields than the list holds", "a.b.c", '.', 2, 128, {"a", "b"}, true},
        {"a field longer than its size is cut", "abcd.e", '.', 2, 3, {"ab", "e"}, true},
        {"a field of size - 1 fits", "ab.e", '.', 2, 3, {"ab", "e"}, false},
    };
    for (const SplitCase& c : cases) {
        FieldList list(c.maxFields, c.fieldSize);
        split(list, c.text, c.separator);
        expectSplit(c, list);
    }
}

TEST(TextTest, SplitQuoted) {
    const SplitCase cases[] = {
        {"quoted blanks stay in the field", "1 \"a b\" c", ' ', 5, 64, {"1", "a b", "c"}, false},
        {"quote inside a word is dropped", "ab\"c d\"e f", ' ', 5, 64, {"abc de", "f"}, false},
        {"unmatched quote takes the rest", "1 \"a b c", ' ', 5, 64, {"1", "a b c"}, false},
        {"empty quotes give an empty field", "a \"\" b", ' ', 5, 64, {"a", "", "b"}, false},
        {"too many fields", "1 2 3 4 5 6", ' ', 5, 64, {"1", "2", "3", "4", "5"}, true},
        {"quoted field too long", "\"abcdef\"", ' ', 5, 4, {"abc"}, true},
    };
    for (const SplitCase& c : cases) {
        FieldList list(c.maxFields, c.fieldSize);
        splitQuoted(list, c.text, c.separator, '"');
        expectSplit(c, list);
    }
}

// A second split must reset the fields, count and overflow left by the first.
TEST(TextTest, SplitOverwritesAnEarlierResult) {
    FieldList list(2, 128);
    split(list, "a.b.c", '.');
    ASSERT_TRUE(list.overflow);
    split(list, "x", '.');
    EXPECT_EQ(list.fields, std::vector<std::string>{"x"});
    EXPECT_EQ(list.count, 1);
    EXPECT_FALSE(list.overflow);
    // at() gives "" for any index outside the fields, whether past the end or negative.
    EXPECT_EQ(list.at(1), "");
    EXPECT_EQ(list.at(-1), "");
}

TEST(TextTest, DumpList) {
    FieldList list(4, 128);
    EXPECT_EQ(dumpList(list), "");
    split(list, "x", ';');
    // Each field is written as "item i = |field|" plus a line feed, with an empty field shown as
    // ||.
    EXPECT_EQ(dumpList(list), "item 0 = |x|\n");
    split(list, "a;;b", ';');
    EXPECT_EQ(dumpList(list), "item 0 = |a|\nitem 1 = ||\nitem 2 = |b|\n");
}

TEST(TextTest, TextBeforeAndAfter) {
    struct Case {
        const char* name;
        std::string text;
        std::string before, after, line;
    } cases[] = {
        {"middle", "12:34", "12", "34", "i = 3\n"},
        {"absent", "1234", "1234", "", "i = 4\n"},
        {"first", ":34", "", "34", "i = 1\n"},
        {"last", "12:", "12", "", "i = 3\n"},
        {"first of several", "a:b:c", "a", "b:c", "i = 2\n"},
        {"empty", "", "", "", "i = 0\n"},
    };
    for (const Case& c : cases) {
        // textBefore returns the text before the first ':', or the whole text when there is none.
        EXPECT_EQ(textBefore(c.text, ':'), c.before) << c.name;
        testing::internal::CaptureStdout();
        // textAfter also prints "i = n": n is one past the first colon, or the text's length when
        // there is no colon. For example, "12:34" gives 3 and "1234" gives 4.
        const std::string after = textAfter(c.text, ':');
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line) << c.name;
        EXPECT_EQ(after, c.after) << c.name;
    }
}

// The longer line of 2 × 2047 + 5 = 4099 characters comes as pieces of 2047, 2047 and 5
// characters. The line feed after the exact 2047-character line arrives as a piece of its own,
// which is empty.
TEST(TextTest, ReadLineGivesPiecesOfAtMost2047Characters) {
    const std::string exact(kLineCapacity, 'e');
    const std::string longer(kLineCapacity * 2 + 5, 'l');
    test::TempDir dir;
    const auto file = dir.write("lines.txt", "short\n" + exact + "\n" + longer + "\nwindows\r\n\nlast");

    const std::vector<std::string> expected = {
        "short",
        exact,
        "",  // the line feed behind a line of exactly 2047 characters
        std::string(kLineCapacity, 'l'),
        std::string(kLineCapacity, 'l'),
        std::string(5, 'l'),
        "windows\r",
        "",
        "last",
    };
    std::FILE* stream = std::fopen(file.c_str(), "r");
    ASSERT_NE(stream, nullptr);
    std::vector<std::string> lines;
    std::string line;
    // readLine strips only the line feed, so "windows\r" keeps its carriage return. It returns the
    // last line even without a line feed, then returns false at the end of the stream.
    while (readLine(line, stream)) {
        lines.push_back(line);
    }
    std::fclose(stream);
    EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace fmzt
