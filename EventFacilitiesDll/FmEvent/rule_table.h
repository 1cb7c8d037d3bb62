// The event rule table, event_code.txt, loaded from the working directory
// on every request.
#pragma once

#include <cstdint>

#include "infUtilities/table.h"

namespace fmzt {

using RuleTable = TextTable;

// One flag per rule; room for 2048, only the first rowCount() mean anything.
using RuleSelection = Selection;
constexpr std::size_t kRuleSelectionSize = 2048;

// Columns of a rule.
enum RuleColumn : int32_t {
    kClassColumn = 0,
    kActionColumn = 1,
    kArrayFieldColumn = 2,
    kKeyFieldColumn = 3,
    kConstraintsColumn = 4,
    kNameVerbColumn = 5,
    kPriorityColumn = 6,
    kCommentColumn = 7,
};

inline constexpr const char* kRuleFileName = "event_code.txt";
inline constexpr char kRuleSeparator = '|';
// Column 5 holds the object name and the verb joined by this.
inline constexpr char kNameVerbSeparator = '.';
// Column 1, matched whole and case-sensitively.
inline constexpr const char* kCreateLetter = "C";
inline constexpr const char* kUpdateLetter = "U";
inline constexpr const char* kDeleteLetter = "D";

// Loads event_code.txt from the working directory; a file that cannot be
// read (missing, unreadable, a directory or FIFO, too large: readTextFile)
// gives an empty table and one level 1 record with the reason, written
// again only when the reason changes. Lines that could not be loaded are
// logged at level 1 by line number.
void loadRuleTable(RuleTable& out);

}  // namespace fmzt
