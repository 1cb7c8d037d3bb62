/*
 * Converts flists to and from a line-per-field text form. Writing walks the fields in stored order
 * and recurses into each array element one level deeper. Reading splits the text at newlines, and
 * LineCursor breaks each line into tokens. FlistBuilder keeps, per level, the flist that lines at
 * that level fill; the first bad line stops parsing with a TextProblem and its line number. The C
 * entry points return a malloc'd text, or put the parse failure into the caller's error buffer.
 */
#include "flist_text.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "decimal.h"
#include "errbuf.h"

namespace cmpin {

namespace {

// One row of the table that both typeWord (writing) and parseType (reading) use, so a word written
// always reads back as the same type code.
struct TypeWord {
    int32_t type;
    std::string_view word;
};

constexpr TypeWord typeWords[] = {
    {PIN_FLDT_INT, "INT"}, {PIN_FLDT_UINT, "UINT"}, {PIN_FLDT_ENUM, "ENUM"},
    {PIN_FLDT_STR, "STR"}, {PIN_FLDT_POID, "POID"}, {PIN_FLDT_ARRAY, "ARRAY"},
};

struct FieldName {
    pin_fld_num_t fld;
    std::string_view name;
};

// Only these two fields are written by name; every other field is written as its decimal number.
constexpr FieldName fieldNames[] = {
    {PIN_FLD_POID, "PIN_FLD_POID"},
    {PIN_FLD_USERID, "PIN_FLD_USERID"},
};

// "?" for a type missing from the table; the parser accepts no such word, so such a line would not
// read back.
std::string_view typeWord(int32_t type) {
    for (const TypeWord& entry : typeWords) {
        if (entry.type == type) {
            return entry.word;
        }
    }
    return "?";
}

// Matches on the whole field number, type included, so the same number under another type is
// written as a decimal. This agrees with parseFieldNumber, which takes these names only as POID
// fields.
std::string fieldLabel(pin_fld_num_t fld) {
    for (const FieldName& entry : fieldNames) {
        if (entry.fld == fld) {
            return std::string(entry.name);
        }
    }
    return std::to_string(PIN_GET_NUM_FROM_FLD(fld));
}

}  // namespace

// Each byte becomes 1, 2 or 4 output characters, so the reserve is only a lower bound. For
// example, byte 0xE9 gives high nibble 14 and low nibble 9, so it is written as \xe9.
std::string escapedText(std::string_view text) {
    static constexpr char hexDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                // Control bytes, DEL and every byte above 126 (so each byte of a UTF-8 sequence)
                // become a lowercase \xHH escape.
                if (byte < 32 || byte > 126) {
                    out += "\\x";
                    out += hexDigits[byte >> 4];
                    out += hexDigits[byte & 15];
                } else {
                    out += c;
                }
        }
    }
    return out;
}

namespace {

void appendQuoted(std::string& out, std::string_view text) {
    out += '"';
    out += escapedText(text);
    out += '"';
}

// Array values are written by appendFields, not here. A UINT is stored as the int32_t bit pattern,
// so a stored -1 is written as 4294967295, and parsePlainValue turns that back into -1.
void appendValue(std::string& out, int32_t type, const Value& value) {
    if (const auto* number = std::get_if<int32_t>(&value)) {
        out +=
            type == PIN_FLDT_UINT ? std::to_string(static_cast<uint32_t>(*number)) : std::to_string(*number);
    } else if (const auto* text = std::get_if<std::string>(&value)) {
        appendQuoted(out, *text);
    } else if (const auto* poid = std::get_if<std::unique_ptr<pin_poid>>(&value)) {
        // The pointer is not null here: appendFields skips empty POID fields before calling.
        appendQuoted(out, poidText(**poid));
    }
}

// The level's number, then two blanks per level, so nesting shows.
std::string linePrefix(int32_t level, pin_fld_num_t fld) {
    // For level 1 and field 5 of type INT, this builds "1", then 2*1+1 = 3 blanks, then "5 INT ".
    // Level 0 still gets one blank, which keeps the level token apart from the field.
    const int32_t type = PIN_GET_TYPE_FROM_FLD(fld);
    return std::to_string(level) + std::string(static_cast<size_t>(2 * level + 1), ' ') + fieldLabel(fld) +
           ' ' + std::string(typeWord(type)) + ' ';
}

// Array elements come out in ascending id order, because Elements is a std::map. An array field
// with no elements writes no line, so it does not exist after the text is read back.
void appendFields(std::string& out, const pin_flist& flist, int32_t level) {
    for (const Field& field : flist.fields) {
        if (const auto* elements = std::get_if<Elements>(&field.value)) {
            for (const auto& [id, element] : *elements) {
                out += linePrefix(level, field.fld) + '[' + std::to_string(id) + "]\n";
                appendFields(out, *element, level + 1);
            }
            continue;
        }
        if (const auto* poid = std::get_if<std::unique_ptr<pin_poid>>(&field.value);
            poid != nullptr && *poid == nullptr) {
            continue;  // a POID field left empty by a failed put holds no value to write
        }
        // Plain fields always carry [0], which is the only element id the parser accepts on a
        // non-array field.
        out += linePrefix(level, field.fld) + "[0] ";
        appendValue(out, PIN_GET_TYPE_FROM_FLD(field.fld), field.value);
        out += '\n';
    }
}

bool isSeparator(char c) {
    return c == ' ' || c == '\t';
}

// -1 marks a character that is not a hex digit; the caller checks both digits before combining
// them.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Reads one line from left to right, token by token.
class LineCursor {
public:
    // Leading blanks are dropped at once, so atEnd is true for a line of only blanks and peek sees
    // the first real character.
    explicit LineCursor(std::string_view line) : rest_(line) { skipSeparators(); }

    bool atEnd() const { return rest_.empty(); }
    // Precondition: atEnd() is false, since front() on an empty view is undefined.
    char peek() const { return rest_.front(); }

    // The characters up to the next separator; "" at the end of the line.
    std::string_view token() {
        // An empty token makes the parsing helpers fail, so a line cut short reports a problem
        // rather than reading past its end.
        size_t length = 0;
        while (length < rest_.size() && !isSeparator(rest_[length])) {
            ++length;
        }
        const std::string_view taken = rest_.substr(0, length);
        rest_.remove_prefix(length);
        skipSeparators();
        return taken;
    }

    // Reads a double-quoted text starting at the cursor.
    TextProblem quoted(std::string& out) {
        size_t pos = 1;  // past the opening quote
        for (;;) {
            if (pos >= rest_.size()) {
                return TextProblem::unterminatedString;
            }
            const char c = rest_[pos++];
            if (c == '"') {
                break;
            }
            if (c == '\\') {
                if (pos >= rest_.size()) {
                    return TextProblem::unterminatedString;
                }
                const TextProblem problem = escape(pos, out);
                if (problem != TextProblem::none) {
                    return problem;
                }
                continue;
            }
            // Byte 0 is tested before the control-byte range that contains it, so that it gets its
            // own problem code.
            if (c == '\0') {
                return TextProblem::nulByte;
            }
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 32 || byte == 127) {
                return TextProblem::rawControlByte;
            }
            out += c;
        }
        rest_.remove_prefix(pos);
        if (!rest_.empty() && !isSeparator(rest_.front())) {
            return TextProblem::trailingText;
        }
        skipSeparators();
        return TextProblem::none;
    }

private:
    // The escape whose letter is at pos; moves pos past it.
    TextProblem escape(size_t& pos, std::string& out) {
        const char letter = rest_[pos++];
        switch (letter) {
            case '"':
            case '\\':
                out += letter;
                return TextProblem::none;
            case 'n':
                out += '\n';
                return TextProblem::none;
            case 'r':
                out += '\r';
                return TextProblem::none;
            case 't':
                out += '\t';
                return TextProblem::none;
            case 'x': {
                // pos is at most rest_.size() here, because the letter before it was read, so the
                // subtraction cannot wrap.
                if (rest_.size() - pos < 2) {
                    return TextProblem::badEscape;
                }
                const int high = hexValue(rest_[pos]);
                const int low = hexValue(rest_[pos + 1]);
                if (high < 0 || low < 0) {
                    return TextProblem::badEscape;
                }
                pos += 2;
                // A string value is handed to C callers as a NUL-terminated pointer, so a byte 0
                // in the middle would cut it short; \x00 is refused like a raw NUL.
                if (high == 0 && low == 0) {
                    return TextProblem::nulByte;
                }
                out += static_cast<char>(high * 16 + low);
                return TextProblem::none;
            }
            default:
                return TextProblem::badEscape;
        }
    }

    void skipSeparators() {
        while (!rest_.empty() && isSeparator(rest_.front())) {
            rest_.remove_prefix(1);
        }
    }

    std::string_view rest_;
};

// Accepts the type word or its decimal code; a decimal counts only if isSupportedType accepts it,
// so "5" means STR and "4" is badType.
std::optional<int32_t> parseType(std::string_view token) {
    for (const TypeWord& entry : typeWords) {
        if (entry.word == token) {
            return entry.type;
        }
    }
    const auto code = parseDecimal<int32_t>(token);
    if (code && isSupportedType(*code)) {
        return code;
    }
    return std::nullopt;
}

// Reads "<field> <type>" into a field number.
TextProblem parseFieldNumber(LineCursor& cursor, pin_fld_num_t& fld) {
    // Both tokens are taken before any check, so the cursor is past the type whatever the result.
    const std::string_view label = cursor.token();
    const std::string_view typeToken = cursor.token();
    std::optional<pin_fld_num_t> named;
    for (const FieldName& entry : fieldNames) {
        if (entry.name == label) {
            named = entry.fld;
        }
    }
    const auto number =
        named ? std::optional<int32_t>(PIN_GET_NUM_FROM_FLD(*named)) : parseDecimal<int32_t>(label);
    // 0xFFFFFF is the largest number that fits below the 8 type bits of a field number.
    if (!number || *number < 0 || *number > 0xFFFFFF) {
        return TextProblem::badField;
    }
    const auto type = parseType(typeToken);
    if (!type) {
        return TextProblem::badType;
    }
    if (named && *type != PIN_FLDT_POID) {
        return TextProblem::nameNeedsPoid;
    }
    fld = PIN_MAKE_FLD(*type, *number);
    return TextProblem::none;
}

// At least three characters, so the brackets enclose something and "[]" is refused.
std::optional<int32_t> parseElemId(std::string_view token) {
    if (token.size() < 3 || token.front() != '[' || token.back() != ']') {
        return std::nullopt;
    }
    return parseDecimal<int32_t>(token.substr(1, token.size() - 2));
}

// Reads the value of a field that is no array.
TextProblem parsePlainValue(LineCursor& cursor, int32_t type, Value& value) {
    if (cursor.atEnd()) {
        return TextProblem::missingValue;
    }
    if (type == PIN_FLDT_STR || type == PIN_FLDT_POID) {
        if (cursor.peek() != '"') {
            return TextProblem::notQuoted;
        }
        std::string text;
        if (const TextProblem problem = cursor.quoted(text); problem != TextProblem::none) {
            return problem;
        }
        if (type == PIN_FLDT_STR) {
            value = std::move(text);
            return TextProblem::none;
        }
        std::optional<pin_poid> poid = parsePoid(text);
        if (!poid) {
            return TextProblem::badPoid;
        }
        value = std::make_unique<pin_poid>(std::move(*poid));
        return TextProblem::none;
    }
    const std::string_view token = cursor.token();
    // UINT accepts the whole uint32_t range and keeps its bit pattern, so "4294967295" is stored
    // as -1. INT and ENUM take signed 32-bit values.
    if (type == PIN_FLDT_UINT) {
        const auto number = parseDecimal<uint32_t>(token);
        if (!number) {
            return TextProblem::badNumber;
        }
        value = static_cast<int32_t>(*number);
        return TextProblem::none;
    }
    const auto number = parseDecimal<int32_t>(token);
    if (!number) {
        return TextProblem::badNumber;
    }
    value = *number;
    return TextProblem::none;
}

// Builds one flist line by line. `open_` holds the flist each level's
// lines go into: the top flist, then the element of the array line last
// read at each level.
class FlistBuilder {
public:
    // open_ starts with only the top flist, so the first line must be at level 0.
    FlistBuilder() : top_(std::make_unique<pin_flist>()), open_{top_.get()} {}

    TextProblem addLine(std::string_view line) {
        // Accepts text with CRLF line ends.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        LineCursor cursor(line);
        if (cursor.atEnd() || cursor.peek() == '#') {
            return TextProblem::none;
        }
        const auto level = parseDecimal<int32_t>(cursor.token());
        if (!level || *level < 0) {
            return TextProblem::badLevel;
        }
        // Checked before levelJump, so any level above 64 reports tooDeep even where it is also a
        // jump.
        if (*level > maxTextLevel) {
            return TextProblem::tooDeep;
        }
        // open_.size() is one more than the deepest open level. After a top-level ARRAY line,
        // open_ holds 2 entries, so level 1 is accepted and level 2 is a levelJump.
        if (static_cast<size_t>(*level) >= open_.size()) {
            return TextProblem::levelJump;
        }
        // Shrinking closes the elements opened below this level, so later deeper lines need a new
        // ARRAY line.
        open_.resize(static_cast<size_t>(*level) + 1);
        pin_flist& flist = *open_.back();

        pin_fld_num_t fld = 0;
        if (const TextProblem problem = parseFieldNumber(cursor, fld); problem != TextProblem::none) {
            return problem;
        }
        const auto elemId = parseElemId(cursor.token());
        if (!elemId) {
            return TextProblem::badElemId;
        }
        const int32_t type = PIN_GET_TYPE_FROM_FLD(fld);
        if (type == PIN_FLDT_ARRAY) {
            return addElement(flist, fld, *elemId, cursor);
        }
        if (*elemId != 0) {
            return TextProblem::elemIdOnPlainField;
        }
        // A repeated plain field is refused before its value is parsed.
        if (findField(flist, fld) != nullptr) {
            return TextProblem::repeatedField;
        }
        Value value;
        if (const TextProblem problem = parsePlainValue(cursor, type, value); problem != TextProblem::none) {
            return problem;
        }
        if (!cursor.atEnd()) {
            return TextProblem::trailingText;
        }
        // The value parsed already holds the alternative that fieldFor's empty value has for this
        // type, so the field keeps its type.
        fieldFor(flist, fld).value = std::move(value);
        return TextProblem::none;
    }

    std::unique_ptr<pin_flist> take() { return std::move(top_); }

private:
    // An ARRAY line carries nothing after its element id. Its element becomes the open flist for
    // the next level, so the lines that follow at that level fill it.
    TextProblem addElement(pin_flist& flist, pin_fld_num_t fld, int32_t elemId, const LineCursor& cursor) {
        if (!cursor.atEnd()) {
            return TextProblem::trailingText;
        }
        Elements& elements = std::get<Elements>(fieldFor(flist, fld).value);
        // The array field itself is created by fieldFor even when this element id turns out to be
        // repeated.
        if (elements.count(elemId) != 0) {
            return TextProblem::repeatedField;
        }
        auto element = std::make_unique<pin_flist>();
        // The element object does not move when ownership passes to the map, so the pointer kept
        // in open_ stays valid.
        open_.push_back(element.get());
        elements.emplace(elemId, std::move(element));
        return TextProblem::none;
    }

    std::unique_ptr<pin_flist> top_;
    std::vector<pin_flist*> open_;
};

}  // namespace

// Any int32_t can arrive here through pin_flist_text_problem, so a value outside the enum falls
// through to "unknown problem".
const char* describe(TextProblem problem) {
    switch (problem) {
        case TextProblem::none:
            return "no problem";
        case TextProblem::badLevel:
            return "the level is not a number from 0 up";
        case TextProblem::levelJump:
            return "the level is deeper than the line above allows (only an ARRAY line opens a level)";
        case TextProblem::tooDeep:
            return "nesting deeper than 64 levels";
        case TextProblem::badField:
            return "the field is not a number from 0 to 16777215, PIN_FLD_POID or PIN_FLD_USERID";
        case TextProblem::badType:
            return "unknown type (INT, UINT, ENUM, STR, POID, ARRAY or 1, 2, 3, 5, 7, 9)";
        case TextProblem::nameNeedsPoid:
            return "PIN_FLD_POID and PIN_FLD_USERID are POID fields";
        case TextProblem::badElemId:
            return "the element id is not a 32-bit number in brackets";
        case TextProblem::elemIdOnPlainField:
            return "a field that is not an ARRAY takes element id [0]";
        case TextProblem::missingValue:
            return "the value is missing";
        case TextProblem::badNumber:
            return "the value is not a number that fits the field's type";
        case TextProblem::unterminatedString:
            return "unterminated string";
        case TextProblem::badEscape:
            return "bad escape in a string (use \\\" \\\\ \\n \\r \\t or \\xHH)";
        case TextProblem::rawControlByte:
            return "control character in a string (write it as an escape)";
        case TextProblem::nulByte:
            return "a string cannot hold byte 0";
        case TextProblem::badPoid:
            return "not a POID (database type id revision)";
        case TextProblem::trailingText:
            return "unexpected text after the value";
        case TextProblem::repeatedField:
            return "the field or element appears twice";
        case TextProblem::notQuoted:
            return "the value must be in double quotes";
    }
    return "unknown problem";
}

std::string flistText(const pin_flist& flist) {
    std::string out;
    appendFields(out, flist, 0);
    return out;
}

// The part after the last newline is parsed too. For text that ends in a newline it is empty and
// skipped as a blank line. Parsing stops at the first bad line.
std::unique_ptr<pin_flist> parseFlistText(std::string_view text, TextFailure* failure) {
    FlistBuilder builder;
    int64_t lineNumber = 0;
    size_t start = 0;
    for (;;) {
        ++lineNumber;
        const size_t end = text.find('\n', start);
        const std::string_view line =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (const TextProblem problem = builder.addLine(line); problem != TextProblem::none) {
            if (failure != nullptr) {
                *failure = {static_cast<int32_t>(std::min<int64_t>(lineNumber, INT32_MAX)), problem};
            }
            return nullptr;
        }
        if (end == std::string_view::npos) {
            return builder.take();
        }
        start = end + 1;
    }
}

}  // namespace cmpin

extern "C" {

// Answers a malloc'd copy for the caller to free, or null for a null flist or failed allocation.
// It never touches an error buffer.
PIN_EXPORT char* pin_flist_to_text(const pin_flist_t* flistp) {
    if (flistp == nullptr) {
        return nullptr;
    }
    try {
        const std::string text = cmpin::flistText(*flistp);
        auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
        if (copy != nullptr) {
            std::memcpy(copy, text.c_str(), text.size() + 1);
        }
        return copy;
    } catch (const std::exception&) {
        return nullptr;
    }
}

PIN_EXPORT pin_flist_t* pin_flist_from_text(const char* text, pin_errbuf_t* ebufp) {
    if (cmpin::holdsError(ebufp)) {
        return nullptr;
    }
    if (text == nullptr) {
        cmpin::raise(ebufp, PIN_ERRLOC_FLIST, PIN_ERR_BAD_ARG);
        return nullptr;
    }
    return cmpin::guarded(ebufp, PIN_ERRLOC_FLIST, [&]() -> pin_flist_t* {
        cmpin::TextFailure failure;
        std::unique_ptr<pin_flist> flist = cmpin::parseFlistText(text, &failure);
        if (!flist) {
            cmpin::raise(ebufp, PIN_ERRLOC_FLIST, PIN_ERR_BAD_ARG, 0, failure.line,
                         static_cast<int32_t>(failure.problem));
        }
        return flist.release();
    });
}

// TextProblem's underlying type is int32_t, so every input converts; describe handles the ones it
// does not name.
PIN_EXPORT const char* pin_flist_text_problem(int32_t value) {
    return cmpin::describe(static_cast<cmpin::TextProblem>(value));
}

}  // extern "C"
