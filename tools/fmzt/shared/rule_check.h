// Checks the text of an event_code.txt the way the module loads and uses
// it: loaded by the module's table loader, constraints cut and judged by
// the definitions the evaluator itself uses (infUtilities/
// constraint_grammar.h). Pure: text in, findings out, in line order.
#pragma once

#include <string_view>

#include "finding.h"

namespace fmzt::tool {

Findings checkRules(std::string_view contents);

}  // namespace fmzt::tool
