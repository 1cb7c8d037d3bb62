// The event rule table, event_code.txt, read from the working directory:
// parsed and compiled once per change of the file, and kept.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "infUtilities/constraint_grammar.h"
#include "infUtilities/table.h"

namespace fmzt {

// What the steps read of a rule, taken from its cells once when the table
// is loaded, the same way the steps would take it on every request.
struct CompiledRule {
    int32_t arrayField = 0;           // column 2, by the decimal conversion
    CompiledConstraints constraints;  // column 4
};

// The rules as loaded (the cells, as the log and fmzt show them) and, row
// for row, their compiled form.
struct RuleTable : TextTable {
    std::vector<CompiledRule> compiled;
    const CompiledRule& compiledRule(int32_t row) const { return compiled[static_cast<std::size_t>(row)]; }
};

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

// Parses the text of a rule file and compiles its rules (pure).
void parseRuleTable(RuleTable& out, std::string_view contents);

// The rule table of event_code.txt in the working directory as the file
// stands now: read, parsed and compiled again only when the file changed
// (see KeptFile). A file that cannot be read (missing, unreadable, a
// directory or FIFO, too large: readTextFile) gives an empty table, writes
// "impossible to read the file\n" on standard output, as loadTable does,
// and one level 1 record with the reason, written again only when the
// reason changes. Logs "the file to open is" at level 1 and the table at
// level 3 on every call; lines that could not be loaded are logged at
// level 1 once per change of the file. The table stays valid as long as it
// is held. Thread-safe.
std::shared_ptr<const RuleTable> loadRuleTable();

}  // namespace fmzt
