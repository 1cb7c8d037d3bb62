/*
 * Turns what the table loader recorded into findings and tests the text form of numbers;
 * checkLoading reports each cut line first, then refused and dropped lines that are not among
 * them.
 */
#include "table_check.h"

#include <algorithm>

#include "check_messages.h"
#include "infUtilities/text.h"

namespace fmzt::tool {

std::set<int> checkLoading(Findings& out, const TextTable& table) {
    for (const int line : table.cutLines) {
        out.push_back(message::lineTooLong(line));
    }
    // A refused or dropped line that is also too long is already reported, so it is skipped below.
    std::set<int> longLines(table.cutLines.begin(), table.cutLines.end());
    for (const TextTable::RefusedLine& refused : table.refused) {
        if (!longLines.contains(refused.lineNumber)) {
            out.push_back(message::lineNotLoaded(refused.lineNumber, refused.reason));
        }
    }
    // The module reports the rows beyond its capacity in one record; so
    // does the check, on the first of them.
    if (table.droppedRows > 0 && !longLines.contains(table.firstDroppedLine)) {
        std::string reason = kTableFullReason;
        // With droppedRows 3 the reason gains ", nor are the 2 rows after it".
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
    // Only one sign is removed: "+-5" fails, and "-" alone leaves empty text, which fails.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        text.remove_prefix(1);
    }
    return isDecimalNumber(text);
}

}  // namespace fmzt::tool
