/*
 * Implements the byte-wise text helpers: blank tests, a wrapping decimal conversion, trimming,
 * comparison, and splitting into a FieldList of fixed capacity through one shared walk. Log
 * renderings pass every field through shownInLog. textAfter and textBehind cut at the same place,
 * and only textAfter prints the offset.
 */
#include "infUtilities/text.h"

#include <optional>

namespace fmzt {

bool isBlank(unsigned char c) {
    return c == 8 || c == 9 || c == 10 || c == 11 || c == 13 || c == 32;
}

int32_t decimalValue(std::string_view text) {
    std::size_t i = 0;
    // The conversion's own white space: form feed counts here, unlike the
    // blanks that trimming removes.
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Unsigned arithmetic wraps modulo 2^32 without undefined behaviour.
    uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // "4294967297" wraps to 1, and digits stop at the first other character, so "12ab" gives
        // 12.
        value = value * 10u + static_cast<uint32_t>(text[i] - '0');
    }
    if (negative) {
        // Negation is modulo 2^32: "-5" gives 4294967291, which the cast turns back into -5.
        value = 0u - value;
    }
    return static_cast<int32_t>(value);
}

bool readLine(std::string& out, std::FILE* file) {
    bool endedLine = false;
    // endedLine is dropped, so a caller cannot tell the first piece of a long line from a whole
    // line.
    return cutLine(out, endedLine, [file] { return std::getc(file); });
}

bool isEqual(std::string_view a, std::string_view b) {
    return a == b;
}

bool isEqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (fold(a[i]) != fold(b[i])) {
            return false;
        }
    }
    return true;
}

bool startsWith(std::string_view prefix, std::string_view text) {
    return text.starts_with(prefix);
}

void removeCharAt(std::string& text, std::size_t position) {
    if (position < text.size()) {
        text.erase(position, 1);
    }
}

void trimLeft(std::string& text) {
    std::size_t blanks = 0;
    while (blanks < text.size() && isBlank(static_cast<unsigned char>(text[blanks]))) {
        ++blanks;
    }
    text.erase(0, blanks);
}

void trimRight(std::string& text) {
    while (!text.empty() && isBlank(static_cast<unsigned char>(text.back()))) {
        text.pop_back();
    }
}

void trim(std::string& text) {
    trimLeft(text);
    trimRight(text);
}

const std::string& FieldList::at(int32_t i) const {
    static const std::string empty;
    return i >= 0 && i < count ? fields[static_cast<std::size_t>(i)] : empty;
}

namespace {

// split and splitQuoted in one walk; without a quote character no
// character is taken for one.
void splitFields(FieldList& out, std::string_view text, char separator, std::optional<char> quote) {
    out.fields.clear();
    out.count = 0;
    out.overflow = false;
    // A fieldSize of 0 or 1 allows no characters, so every character that is neither separator nor
    // quote sets overflow.
    const std::size_t maxChars = out.fieldSize > 0 ? out.fieldSize - 1 : 0;
    std::string field;
    const auto endField = [&] {
        if (out.count < out.maxFields) {
            // Fields beyond maxFields are discarded, not appended; the walk goes on, so a later
            // cut is still reported.
            out.fields.push_back(field);
            ++out.count;
        } else {
            out.overflow = true;
        }
        field.clear();
    };
    bool quoted = false;
    for (const char c : text) {
        if (c == separator && !quoted) {
            endField();
        } else if (quote && c == *quote) {
            quoted = !quoted;
        } else if (field.size() < maxChars) {
            field.push_back(c);
        } else {
            // Characters past the limit are dropped while the field goes on, so it keeps its first
            // fieldSize - 1 characters.
            out.overflow = true;
        }
    }
    // The last field is always ended, so an empty text gives one empty field and "a," gives two.
    endField();
}

}  // namespace

void split(FieldList& out, std::string_view text, char separator) {
    splitFields(out, text, separator, std::nullopt);
}

void splitQuoted(FieldList& out, std::string_view text, char separator, char quote) {
    splitFields(out, text, separator, quote);
}

std::string dumpList(const FieldList& list) {
    std::string out;
    for (int32_t i = 0; i < list.count; ++i) {
        out += "item " + std::to_string(i) + " = |" + shownInLog(list.at(i)) + "|\n";
    }
    return out;
}

std::string shownInLog(std::string_view text) {
    static constexpr char hexDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 32 && byte != 127) {
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            // Byte 27 gives \x1b, high nibble first.
            out += "\\x";
            out += hexDigits[byte >> 4];
            out += hexDigits[byte & 15];
        }
    }
    return out;
}

std::string textBefore(std::string_view text, char c) {
    return std::string(text.substr(0, text.find(c)));
}

std::string_view textBehind(std::string_view text, char c) {
    const std::size_t found = text.find(c);
    // Without c the view starts at the end, giving an empty part instead of the whole text.
    return text.substr(found == std::string_view::npos ? text.size() : found + 1);
}

std::string textAfter(std::string_view text, char c) {
    const std::string_view behind = textBehind(text, c);
    // The printed offset is where the part starts: "ab:cd" with ':' prints i = 3, and a text
    // without c prints its length.
    std::printf("i = %d\n", static_cast<int>(text.size() - behind.size()));
    return std::string(behind);
}

bool containsChar(std::string_view text, char c) {
    return text.find(c) != std::string_view::npos;
}

bool containsText(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

}  // namespace fmzt
