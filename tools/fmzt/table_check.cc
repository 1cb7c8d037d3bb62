#include "table_check.h"

#include <algorithm>
#include <cstdio>

#include "check_messages.h"
#include "infUtilities/text.h"

namespace fmzt::tool {

std::set<int> checkLoading(Findings& out, std::string_view contents, const TextTable& table) {
    // Cut as the loader cuts: a line is too long when a piece after its
    // first one holds anything (a line of exactly 2047 characters leaves
    // only an empty piece behind, which the loader skips).
    std::set<int> longLines;
    std::size_t position = 0;
    const auto nextChar = [&contents, &position] {
        return position < contents.size() ? static_cast<unsigned char>(contents[position++]) : EOF;
    };
    std::string piece;
    bool endedLine = false;
    int lineNumber = 1;
    int pieceOfLine = 0;
    while (cutLine(piece, endedLine, nextChar)) {
        if (pieceOfLine > 0 && !piece.empty() && longLines.insert(lineNumber).second) {
            out.push_back(message::lineTooLong(lineNumber));
        }
        ++pieceOfLine;
        if (endedLine) {
            ++lineNumber;
            pieceOfLine = 0;
        }
    }
    for (const TextTable::RefusedLine& refused : table.refused) {
        if (!longLines.contains(refused.lineNumber)) {
            out.push_back(message::lineNotLoaded(refused.lineNumber, refused.reason));
        }
    }
    // The module reports the rows beyond its capacity in one record; so
    // does the check, on the first of them.
    if (table.droppedRows > 0 && !longLines.contains(table.firstDroppedLine)) {
        std::string reason = kTableFullReason;
        if (table.droppedRows > 1) {
            reason += ", nor are the " + std::to_string(table.droppedRows - 1) + " rows after it";
        }
        out.push_back(message::lineNotLoaded(table.firstDroppedLine, reason));
    }
    return longLines;
}

bool isDecimalNumber(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isSignedDecimalNumber(std::string_view text) {
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        text.remove_prefix(1);
    }
    return isDecimalNumber(text);
}

}  // namespace fmzt::tool
