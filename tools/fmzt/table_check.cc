#include "table_check.h"

#include <algorithm>

#include "check_messages.h"
#include "infUtilities/text.h"

namespace fmzt::tool {

std::set<int> checkLoading(Findings& out, const TextTable& table) {
    for (const int line : table.cutLines) {
        out.push_back(message::lineTooLong(line));
    }
    std::set<int> longLines(table.cutLines.begin(), table.cutLines.end());
    for (const TextTable::RefusedLine& refused : table.refused) {
        if (!longLines.contains(refused.lineNumber)) {
            out.push_back(message::lineNotLoaded(refused.lineNumber, refused.reason));
        }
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
