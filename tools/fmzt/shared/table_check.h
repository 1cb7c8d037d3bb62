// Checks common to zenTavo.cnf and event_code.txt, both read by the
// module's table loader (infUtilities/table.h). Pure: no I/O.
#pragma once

#include <set>
#include <string_view>

#include "finding.h"
#include "infUtilities/table.h"

namespace fmzt::tool {

// Reports the lines that the loader did not take as they stand: a line
// longer than 2047 characters (table.cutLines, loaded as several rows) and
// every line in table.refused (too many cells, a cell too long, the table
// full). Gives the numbers of the too-long lines: their rows are pieces,
// which the callers do not check further.
std::set<int> checkLoading(Findings& out, const TextTable& table);

// Digits only, at least one: the form every number of both files should
// have. The decimal conversion reads more (a sign, text behind the digits)
// but what it makes of that is rarely what was meant.
bool isDecimalNumber(std::string_view text);

// The same with an optional "+" or "-" in front.
bool isSignedDecimalNumber(std::string_view text);

}  // namespace fmzt::tool
