// What `fmzt explain` says of each step, in the operator's terms: the
// rule's file:line, the cell by its name, the field path, the value found,
// the comparison and what the step decided. The outcome of every step is
// the module's own (runSteps); these functions only say what it looked at.
// They read the request through the host library like the module, and
// the records that writes go to the host log like the module's.
#pragma once

#include <string>
#include <vector>

#include "FmEvent/connector_settings.h"
#include "FmEvent/rule_table.h"
#include "pcm.h"

namespace fmzt::tool {

// "event_code.txt:7", the rule as the operator finds it.
std::string ruleName(const RuleTable& rules, int32_t rule);

// Step 1: who made the change, and whether that is the connector's user.
std::vector<std::string> explainUser(const ConnectorSettings& settings, const pin_flist_t* in_flistp);

// Step 2: the object and its storable class.
std::vector<std::string> explainObject(const pin_flist_t* in_flistp);

// Step 4, one rule: what its array field holds, the action that makes, and
// whether the rule is kept (the module's verdict).
std::string explainAction(const RuleTable& rules, int32_t rule, const pin_flist_t* in_flistp, bool kept);

// Step 5, one rule: each constraint judged, up to the first that does not
// hold, with the value it looked at.
std::vector<std::string> explainConstraints(const RuleTable& rules, int32_t rule, pcm_context_t ctxp,
                                            const pin_flist_t* in_flistp, bool kept);

}  // namespace fmzt::tool
