/*
 * Tests the readable text form of flists, in both directions: pin_flist_from_text parses lines of
 * level, field, type, element id in brackets and value, and pin_flist_to_text writes them back in
 * one fixed layout. The tests pin down what a written text reads back to, how loose input is
 * normalized, and which problem and line a refusal reports. On refusal the error buffer carries
 * the line number in rec_id and a problem code in value, which pin_flist_text_problem turns into a
 * sentence. A final pair of tests damages a valid text byte by byte and pushes nesting to its
 * limit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host_values.h"

namespace fmzt::test {
namespace {

constexpr pin_fld_num_t kStr = PIN_MAKE_FLD(PIN_FLDT_STR, 41);
constexpr pin_fld_num_t kInt = PIN_MAKE_FLD(PIN_FLDT_INT, 65);
constexpr pin_fld_num_t kArray = PIN_MAKE_FLD(PIN_FLDT_ARRAY, 40);
// kSub is a second ARRAY field. In kRequest it holds only element 0, the substructure form.
constexpr pin_fld_num_t kSub = PIN_MAKE_FLD(PIN_FLDT_ARRAY, 50);

// The request of docs/flist-text-form.md.
constexpr const char* kRequest = R"(# an account whose status changed
0 PIN_FLD_POID POID [0] "0.0.0.1 /account 12345 3"
0 PIN_FLD_USERID POID [0] "0.0.0.1 /service/admin_client 2 0"
0 40 ARRAY [0]
1   65 INT [0] 1
1   41 STR [0] "closed \"by hand\""
0 40 ARRAY [7]
1   65 INT [0] 0
0 50 ARRAY [0]
1   42 UINT [0] 4294967295
1   43 ENUM [0] -2
)";

TEST(FlistTextForm, DocumentedRequestReadsAsWritten) {
    pin_errbuf_t ebuf = clearBuffer();
    FlistPtr request(pin_flist_from_text(kRequest, &ebuf));
    // If parsing fails, rec_id and value say which line failed and why, so the assertion message
    // names the problem.
    ASSERT_NE(request, nullptr) << "line " << ebuf.rec_id << ": " << pin_flist_text_problem(ebuf.value);

    // pin_poid_to_str writes through bufp and checks len. So the buffer is sized by
    // PIN_POID_STR_SIZE, not by the length of the expected text.
    char buffer[PIN_POID_STR_SIZE];
    char* bufp = buffer;
    int32_t len = sizeof buffer;
    pin_poid_to_str(static_cast<pin_poid_t*>(pini_flist_get(request.get(), PIN_FLD_USERID, 0, 0, 0, &ebuf)),
                    &bufp, &len, &ebuf);
    EXPECT_STREQ(buffer, "0.0.0.1 /service/admin_client 2 0");
    EXPECT_EQ(pin_flist_elem_count(request.get(), kArray, &ebuf), 2);
    auto* first = static_cast<pin_flist_t*>(pini_flist_get(request.get(), kArray, 0, 0, 0, &ebuf));
    EXPECT_STREQ(static_cast<char*>(pini_flist_get(first, kStr, 0, 0, 0, &ebuf)), "closed \"by hand\"");
    auto* sub = static_cast<pin_flist_t*>(pini_flist_get(request.get(), kSub, 0, 0, 0, &ebuf));
    // The UINT line holds 4294967295, which is all 32 bits set, so it reads back through int32_t
    // as -1. The ENUM line holds -2, so that type takes negative numbers.
    EXPECT_EQ(*static_cast<int32_t*>(pini_flist_get(sub, PIN_MAKE_FLD(PIN_FLDT_UINT, 42), 0, 0, 0, &ebuf)),
              -1);
    EXPECT_FALSE(PIN_ERR_IS_ERR(&ebuf));

    // Written back, the text is the request without its comment.
    EXPECT_EQ(textOf(request.get()), std::string(kRequest).substr(std::string(kRequest).find('\n') + 1));
}

// Each string is written to text and read back. The text must stay on one line, and the value must
// come back byte for byte.
TEST(FlistTextForm, StringsSurviveARoundTrip) {
    std::string everyByte;
    // Byte 0 is left out because a C string ends there, and the reader refuses an escaped NUL.
    for (int byte = 1; byte < 256; ++byte) {
        everyByte += static_cast<char>(byte);
    }
    struct Case {
        const char* name;
        std::string value;
    } cases[] = {
        {"empty", ""},
        {"quotes and backslashes", R"(say "hi" \ \" \\x41)"},
        {"newlines and returns", "line 1\nline 2\r\n\tend\n"},
        {"bytes above 127", "caf\xc3\xa9 \xff\x80"},
        {"leading and trailing blanks", "  padded  "},
        {"looks like a comment", "# not a comment"},
        {"every byte 1 to 255", everyByte},
    };
    for (const Case& c : cases) {
        pin_errbuf_t ebuf = clearBuffer();
        FlistPtr flist(pin_flist_create(&ebuf));
        pini_flist_put(flist.get(), kStr, 0, 0, const_cast<char*>(c.value.c_str()), &ebuf);
        const std::string text = textOf(flist.get());
        // A raw CR or tab is not allowed in the text, and the only newline is the one ending the
        // line. So every control byte in the value was written as an escape.
        EXPECT_EQ(text.find_first_of("\r\t"), std::string::npos) << c.name;
        EXPECT_EQ(text.find('\n'), text.size() - 1) << c.name << ": one line";

        FlistPtr back(pin_flist_from_text(text.c_str(), &ebuf));
        ASSERT_NE(back, nullptr) << c.name << ": " << pin_flist_text_problem(ebuf.value);
        EXPECT_EQ(static_cast<char*>(pini_flist_get(back.get(), kStr, 0, 0, 0, &ebuf)), c.value) << c.name;
    }
}

// Element ids -5, 0 and 99999 each hold a sub-flist and a POID whose type contains quotes. The top
// level also holds field number 16777215, the largest one the reader takes, with INT32_MIN in it.
TEST(FlistTextForm, NestedFlistsSurviveARoundTrip) {
    pin_errbuf_t ebuf = clearBuffer();
    FlistPtr flist(pin_flist_create(&ebuf));
    for (int32_t id : {-5, 0, 99999}) {
        pin_flist_t* elem = pin_flist_create(&ebuf);
        pin_flist_t* inner = pin_flist_create(&ebuf);
        // The put copies id, so reusing the loop variable's address is fine. The inner flist and
        // the POID are taken over by elem, and elem is taken over by the top-level flist.
        pini_flist_put(inner, kInt, 0, 0, &id, &ebuf);
        pini_flist_put(elem, kSub, 0, 0, inner, &ebuf);
        pini_flist_put(elem, PIN_MAKE_FLD(PIN_FLDT_POID, 9), 0, 0, poid("0.0.0.1 /item/\"x\" 8 1").release(),
                       &ebuf);
        pini_flist_put(flist.get(), kArray, id, 0, elem, &ebuf);
    }
    int32_t minimum = INT32_MIN;
    pini_flist_put(flist.get(), PIN_MAKE_FLD(PIN_FLDT_ENUM, 16777215), 0, 0, &minimum, &ebuf);
    pini_flist_put(flist.get(), PIN_MAKE_FLD(PIN_FLDT_STR, 16), 0, 0, const_cast<char*>("plain 16"), &ebuf);
    ASSERT_FALSE(PIN_ERR_IS_ERR(&ebuf));

    const std::string text = textOf(flist.get());
    FlistPtr back(pin_flist_from_text(text.c_str(), &ebuf));
    ASSERT_NE(back, nullptr) << text << "line " << ebuf.rec_id << ": " << pin_flist_text_problem(ebuf.value);
    // The text written from the parsed flist matches the first text exactly. So writing is stable:
    // same flist, same text, in the same order.
    EXPECT_EQ(textOf(back.get()), text);
    EXPECT_EQ(pin_flist_elem_count(back.get(), kArray, &ebuf), 3);
}

TEST(FlistTextForm, EmptyTextIsAnEmptyFlist) {
    // Blank lines, blank-looking lines and comment lines all give an empty flist, whose text is
    // the empty string.
    for (const char* text : {"", "\n\n", "# only a comment\n   \n"}) {
        FlistPtr flist = flistFrom(text);
        ASSERT_NE(flist, nullptr) << text;
        EXPECT_EQ(textOf(flist.get()), "") << text;
    }
}

TEST(FlistTextForm, LooseSpacingTabsAndCrlfAreRead) {
    // The types are given as codes 1 and 9, with tabs, runs of spaces, CRLF line ends and a blank
    // line. The expected text shows code 1 written back as INT and 9 as ARRAY, with single spaces
    // and the writer's own indentation.
    FlistPtr flist = flistFrom("\t0\t65  1 [0]   -4  \r\n\r\n  0 40 9 [3]\r\n   1 41 STR [0] \"x\"\r\n");
    ASSERT_NE(flist, nullptr);
    EXPECT_EQ(textOf(flist.get()), "0 65 INT [0] -4\n0 40 ARRAY [3]\n1   41 STR [0] \"x\"\n");
}

TEST(FlistTextForm, MalformedTextsNameTheLineAndTheProblem) {
    struct Case {
        const char* name;
        const char* text;
        int32_t line;
        const char* problem;
    } cases[] = {
        {"level not a number", "x 65 INT [0] 1", 1, "the level is not a number from 0 up"},
        {"negative level", "-1 65 INT [0] 1", 1, "the level is not a number from 0 up"},
        {"level jump without array", "0 65 INT [0] 1\n1 66 INT [0] 2", 2,
         "the level is deeper than the line above allows (only an ARRAY line opens a level)"},
        {"level jump by two", "0 40 ARRAY [0]\n2 66 INT [0] 2", 2,
         "the level is deeper than the line above allows (only an ARRAY line opens a level)"},
        {"first line nested", "# c\n\n1 65 INT [0] 1", 3,
         "the level is deeper than the line above allows (only an ARRAY line opens a level)"},
        {"too deep", "65 1 INT [0] 1", 1, "nesting deeper than 64 levels"},
        {"field too large", "0 16777216 INT [0] 1", 1,
         "the field is not a number from 0 to 16777215, PIN_FLD_POID or PIN_FLD_USERID"},
        {"unknown field name", "0 PIN_FLD_NAME STR [0] \"a\"", 1,
         "the field is not a number from 0 to 16777215, PIN_FLD_POID or PIN_FLD_USERID"},
        {"unknown type word", "0 65 LONG [0] 1", 1,
         "unknown type (INT, UINT, ENUM, STR, POID, ARRAY or 1, 2, 3, 5, 7, 9)"},
        {"unsupported type code", "0 65 4 [0] 1", 1,
         "unknown type (INT, UINT, ENUM, STR, POID, ARRAY or 1, 2, 3, 5, 7, 9)"},
        {"named field of another type", "0 PIN_FLD_POID STR [0] \"a\"", 1,
         "PIN_FLD_POID and PIN_FLD_USERID are POID fields"},
        {"element id without brackets", "0 65 INT 0 1", 1,
         "the element id is not a 32-bit number in brackets"},
        {"element id too large", "0 40 ARRAY [2147483648]", 1,
         "the element id is not a 32-bit number in brackets"},
        {"element id on plain field", "0 65 INT [1] 1", 1,
         "a field that is not an ARRAY takes element id [0]"},
        {"missing value", "0 65 INT [0]", 1, "the value is missing"},
        {"int overflow", "0 65 INT [0] 2147483648", 1,
         "the value is not a number that fits the field's type"},
        {"negative uint", "0 65 UINT [0] -1", 1, "the value is not a number that fits the field's type"},
        {"number with garbage", "0 65 INT [0] 12abc", 1,
         "the value is not a number that fits the field's type"},
        {"unquoted string", "0 41 STR [0] abc", 1, "the value must be in double quotes"},
        {"unterminated string", "0 41 STR [0] \"abc", 1, "unterminated string"},
        {"string ends in backslash", "0 41 STR [0] \"abc\\", 1, "unterminated string"},
        {"string continues on next line", "0 41 STR [0] \"abc\ndef\"", 1, "unterminated string"},
        {"unknown escape", "0 41 STR [0] \"a\\qb\"", 1,
         "bad escape in a string (use \\\" \\\\ \\n \\r \\t or \\xHH)"},
        {"short hex escape", "0 41 STR [0] \"a\\x4\"", 1,
         "bad escape in a string (use \\\" \\\\ \\n \\r \\t or \\xHH)"},
        {"hex escape at the end", "0 41 STR [0] \"a\\x", 1,
         "bad escape in a string (use \\\" \\\\ \\n \\r \\t or \\xHH)"},
        {"escaped NUL", "0 41 STR [0] \"a\\x00b\"", 1, "a string cannot hold byte 0"},
        {"raw tab in string", "0 41 STR [0] \"a\tb\"", 1,
         "control character in a string (write it as an escape)"},
        {"bad POID", "0 PIN_FLD_POID POID [0] \"0.0.0.1 account 1 0\"", 1,
         "not a POID (database type id revision)"},
        {"text after string", "0 41 STR [0] \"a\" b", 1, "unexpected text after the value"},
        {"text glued to string", "0 41 STR [0] \"a\"b", 1, "unexpected text after the value"},
        {"text after number", "0 65 INT [0] 1 2", 1, "unexpected text after the value"},
        {"value on array line", "0 40 ARRAY [1] 5", 1, "unexpected text after the value"},
        {"repeated field", "0 65 INT [0] 1\n0 65 INT [0] 2", 2, "the field or element appears twice"},
        {"repeated element", "0 40 ARRAY [1]\n1 65 INT [0] 1\n0 40 ARRAY [1]", 3,
         "the field or element appears twice"},
    };
    // Each case uses a fresh buffer and checks four things: the refused result, BAD_ARG with the
    // flist location, the line, and the exact problem sentence.
    for (const Case& c : cases) {
        pin_errbuf_t ebuf = clearBuffer();
        EXPECT_EQ(FlistPtr(pin_flist_from_text(c.text, &ebuf)), nullptr) << c.name;
        EXPECT_EQ(ebuf.code, PIN_ERR_BAD_ARG) << c.name;
        EXPECT_EQ(ebuf.location, PIN_ERRLOC_FLIST) << c.name;
        EXPECT_EQ(ebuf.rec_id, c.line) << c.name;
        EXPECT_STREQ(pin_flist_text_problem(ebuf.value), c.problem) << c.name;
    }
}

// The lines cover levels 0 to 63, each an ARRAY opening the next level, and then a field at level
// 64. So 64 is the deepest level the reader accepts, while 65 is refused in the cases above.
TEST(FlistTextForm, NestingUpToTheLimitIsRead) {
    std::string text;
    for (int level = 0; level < 64; ++level) {
        text += std::to_string(level) + " 40 ARRAY [0]\n";
    }
    text += "64 65 INT [0] 1\n";
    FlistPtr deep = flistFrom(text.c_str());
    ASSERT_NE(deep, nullptr);
    // The deep flist's text must read back to an identical text. This checks that the writer can
    // produce the full depth too, not only the reader.
    EXPECT_EQ(textOf(deep.get()), textOf(flistFrom(textOf(deep.get()).c_str()).get()));
}

// Cut short or with any one byte changed, a valid text is read or refused
// with a line that exists; it never reads or writes out of bounds.
TEST(FlistTextForm, DamagedTextsAreReadOrRefusedCleanly) {
    const std::string valid = kRequest;
    // A byte set to '\n' adds a line.
    const auto lines = static_cast<int32_t>(std::count(valid.begin(), valid.end(), '\n') + 2);
    // Only refusals are checked: the code is BAD_ARG and the reported line lies between 1 and
    // lines. A damaged text that still parses is accepted as it is.
    auto check = [&](const std::string& text, const std::string& what) {
        pin_errbuf_t ebuf = clearBuffer();
        FlistPtr flist(pin_flist_from_text(text.c_str(), &ebuf));
        if (flist == nullptr) {
            EXPECT_EQ(ebuf.code, PIN_ERR_BAD_ARG) << what;
            EXPECT_GE(ebuf.rec_id, 1) << what;
            EXPECT_LE(ebuf.rec_id, lines) << what;
        }
    };
    // The cut runs from 0, the empty text, up to the whole text, so every prefix is tried.
    for (size_t cut = 0; cut <= valid.size(); ++cut) {
        check(valid.substr(0, cut), "cut at " + std::to_string(cut));
    }
    // The replacements include quotes, backslashes, brackets, a digit, a minus and a byte above
    // 127. These hit the string, id and number parsers where their state changes.
    const char replacements[] = {'\0', '"', '\\', '\n', ' ', '[', ']', '9', '-', 'x', '\x80'};
    for (size_t at = 0; at < valid.size(); ++at) {
        for (char replacement : replacements) {
            std::string damaged = valid;
            damaged[at] = replacement;
            check(damaged, "byte " + std::to_string(at) + " set to " +
                               std::to_string(static_cast<unsigned char>(replacement)));
        }
    }
}

TEST(FlistTextForm, NullTextIsRefusedAndNullFlistHasNoText) {
    pin_errbuf_t ebuf = clearBuffer();
    EXPECT_EQ(pin_flist_from_text(nullptr, &ebuf), nullptr);
    EXPECT_EQ(ebuf.code, PIN_ERR_BAD_ARG);
    EXPECT_EQ(pin_flist_to_text(nullptr), nullptr);
    // A problem code that is not known, such as -1, still gives a sentence rather than null.
    EXPECT_STREQ(pin_flist_text_problem(-1), "unknown problem");
}

}  // namespace
}  // namespace fmzt::test
