// The module's text functions: blanks, the decimal conversion, trimming,
// comparing and splitting 8-bit texts, compared as bytes.
//
// All functions are pure (no I/O, no state) except readLine, which reads a
// file. They never throw.
//
// Capacities. Every list and table of the module has a fixed capacity (a
// number of fields or cells, each of a fixed size). The one rule for input
// beyond a capacity: nothing is cut silently and nothing is written past a
// capacity. A split keeps what fits (at most maxFields fields, each cut to
// fieldSize - 1 characters) and sets FieldList::overflow; a caller never
// uses an overflowed list as if it were whole but refuses the item it came
// from (a table line, a rule, a search path entry). See table.h for lines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace fmzt {

// 8, 9, 10, 11, 13 and 32. Form feed (12) is not a blank.
bool isBlank(unsigned char c);

// The decimal conversion: white space 9-13 and 32 skipped, an optional
// sign, digits up to the first other character; no digits give 0. The
// value wraps modulo 2^32.
int32_t decimalValue(std::string_view text);

// Lines of a file, at most 2047 characters at a time: a longer line
// arrives in pieces. The line feed is removed; a carriage return stays.
// False at end of file or on a read error.
constexpr std::size_t kLineCapacity = 2047;
bool readLine(std::string& out, std::FILE* file);

// The one line cut, shared by readLine and the table loader so that a file
// and a text in memory are cut alike. nextChar() gives the next character
// as an unsigned char value, or EOF. Reads up to and including the next
// line feed, at most kLineCapacity characters; the line feed is not kept.
// False when nothing could be read. endedLine tells whether a line feed
// ended the piece (false for the first pieces of a longer line and for a
// last line without line feed).
template <typename NextChar>
bool cutLine(std::string& out, bool& endedLine, NextChar&& nextChar) {
    out.clear();
    endedLine = false;
    bool readAny = false;
    while (out.size() < kLineCapacity) {
        const int c = nextChar();
        if (c == EOF) {
            break;
        }
        readAny = true;
        if (c == '\n') {
            endedLine = true;
            break;
        }
        out.push_back(static_cast<char>(c));
    }
    return readAny;
}

bool isEqual(std::string_view a, std::string_view b);
// Ignores the case of ASCII letters A-Z only.
bool isEqualNoCase(std::string_view a, std::string_view b);
bool startsWith(std::string_view prefix, std::string_view text);
void removeCharAt(std::string& text, std::size_t position);
void trimLeft(std::string& text);
void trimRight(std::string& text);
void trim(std::string& text);

struct FieldList {
    FieldList(int32_t fieldCapacity, std::size_t fieldBytes)
        : maxFields(fieldCapacity), fieldSize(fieldBytes) {}

    int32_t maxFields;
    std::size_t fieldSize;
    std::vector<std::string> fields;  // `count` of them
    int32_t count = 0;
    bool overflow = false;  // more fields than maxFields, or a field cut

    // The field at i, or the empty text when the list has none there.
    const std::string& at(int32_t i) const;
};

// A value from the request, the configuration or the rules as a log record
// may show it: every control character (bytes 0-31 and 127) written as
// \n, \r, \t or \xHH, as the flist text form writes them, so that a value
// can never end a line of the log and forge a record. Other bytes stay.
std::string shownInLog(std::string_view text);

void split(FieldList& out, std::string_view text, char separator);
void splitQuoted(FieldList& out, std::string_view text, char separator, char quote);
// "item %d = |%s|\n" per field, each field shownInLog.
std::string dumpList(const FieldList& list);

// The part of text before the first c (all of it when c does not occur).
std::string textBefore(std::string_view text, char c);
// The part behind the first c (empty when c does not occur); writes
// "i = %d\n" on standard output with where that part starts.
std::string textAfter(std::string_view text, char c);
// The same part, with nothing written: for the rule compiler, whose
// callers (fmzt check) own their standard output.
std::string_view textBehind(std::string_view text, char c);
bool containsChar(std::string_view text, char c);
bool containsText(std::string_view text, std::string_view part);

}  // namespace fmzt
