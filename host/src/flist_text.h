// The text form of flists: what pin_log_flist writes and what the host
// runner reads back, one field per line (docs/flist-text-form.md).
//
// Both functions are pure: text in, flist or text out, no I/O, so they can
// be tested and fuzzed without files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "flist.h"

namespace cmpin {

// What was wrong with a line; the numbers are what pin_flist_from_text
// leaves in the error buffer's `value`.
enum class TextProblem : int32_t {
    none = 0,
    badLevel = 1,
    levelJump = 2,
    tooDeep = 3,
    badField = 4,
    badType = 5,
    nameNeedsPoid = 6,
    badElemId = 7,
    elemIdOnPlainField = 8,
    missingValue = 9,
    badNumber = 10,
    unterminatedString = 11,
    badEscape = 12,
    rawControlByte = 13,
    nulByte = 14,
    badPoid = 15,
    trailingText = 16,
    repeatedField = 17,
    notQuoted = 18,
};

// A short English description of a problem, e.g. "unterminated string".
const char* describe(TextProblem problem);

// Deepest nesting level the parser accepts.
inline constexpr int32_t maxTextLevel = 64;

struct TextFailure {
    int32_t line = 0;  // 1-based
    TextProblem problem = TextProblem::none;
};

// Text as it stands between the double quotes of the text form: every byte
// 1..255 reads back as itself and the result is printable ASCII (escapes
// for a double quote, a backslash, \n, \r, \t, and \xHH for the rest).
std::string escapedText(std::string_view text);

// The text form of flist; "" for an empty one.
std::string flistText(const pin_flist& flist);

// The flist written by text, or null with *failure naming the first bad line.
std::unique_ptr<pin_flist> parseFlistText(std::string_view text, TextFailure* failure);

}  // namespace cmpin
