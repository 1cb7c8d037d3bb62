#include "FmEvent/rule_table.h"

#include "infUtilities/log_message.h"
#include "pcm.h"

namespace fmzt {

namespace {

constexpr const char* kSourceFile = "EventFacilitiesDll/FmEvent";

}  // namespace

void loadRuleTable(RuleTable& out) {
    logMessage(PIN_ERR_LEVEL_ERROR, kSourceFile, __LINE__, kPipelineMessageSize, "the file to open is : %s\n",
               kRuleFileName);
    loadTable(kRuleFileName, out, kRuleSeparator);
    for (const TextTable::RefusedLine& line : out.refused) {
        logMessage(PIN_ERR_LEVEL_ERROR, kSourceFile, __LINE__, kPipelineMessageSize, "%s",
                   refusalMessage(kRuleFileName, line).c_str());
    }
    logMessage(PIN_ERR_LEVEL_DEBUG, kSourceFile, __LINE__, kPipelineMessageSize, "%s",
               dumpTable(out).c_str());
}

}  // namespace fmzt
