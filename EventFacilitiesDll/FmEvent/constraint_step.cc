// Step 5: keeps the rules all of whose constraints hold, judged left to
// right with a stop at the first that does not.
#include "FmEvent/steps.h"
#include "infUtilities/constraint.h"
#include "infUtilities/constraint_grammar.h"
#include "infUtilities/log_message.h"
#include "infUtilities/text.h"

namespace fmzt {
namespace {

constexpr const char* kSourceFile = "EventFacilitiesDll/FmEvent";

void logText(int line, const char* text) {
    if (isLogged(PIN_ERR_LEVEL_DEBUG)) {
        logMessage(PIN_ERR_LEVEL_DEBUG, kSourceFile, line, kPipelineMessageSize, "%s", text);
    }
}

bool constraintsHold(const RuleTable& rules, int32_t i, pcm_context_t ctxp, const pin_flist_t* in_flistp,
                     pin_errbuf_t* ebufp) {
    const CompiledConstraints& constraints = rules.compiledRule(i).constraints;
    if (isLogged(PIN_ERR_LEVEL_DEBUG)) {
        logText(__LINE__, dumpList(constraints.pieces).c_str());
    }
    // Judging a cut or partial set of constraints could let the rule fire
    // on changes its author excluded: such a rule is refused.
    if (constraints.overflow()) {
        logMessage(PIN_ERR_LEVEL_ERROR, kSourceFile, __LINE__, kPipelineMessageSize,
                   "ERROR for the line i = %d : more than %d constraints or a constraint longer than %d "
                   "characters, the rule is not used",
                   i, kMaxConstraints, static_cast<int>(kConstraintSize - 1));
        return false;
    }
    for (const CompiledConstraint& constraint : constraints.constraints) {
        if (!isConstraintSatisfied(constraint, ctxp, in_flistp, ebufp)) {
            logText(__LINE__, "constraint not satisfied");
            return false;
        }
        logText(__LINE__, "constraint satisfied");
    }
    return true;
}

}  // namespace

void filterOnConstraints(RuleSelection& selection, const RuleTable& rules, pcm_context_t ctxp,
                         const pin_flist_t* in_flistp, pin_errbuf_t* ebufp) {
    logText(__LINE__, "****************STEP 5*************\nfilter on constraints");
    for (int32_t i = 0; i < rules.rowCount(); ++i) {
        if (!isSelected(selection, i)) {
            continue;
        }
        logMessage(PIN_ERR_LEVEL_DEBUG, kSourceFile, __LINE__, kPipelineMessageSize, "line number = %d", i);
        if (constraintsHold(rules, i, ctxp, in_flistp, ebufp)) {
            logText(__LINE__, "set of constraints satisfied, bravo!!!!");
        } else {
            selection[static_cast<std::size_t>(i)] = 0;
            logText(__LINE__, "set of constraints not satisfied");
        }
    }
    if (isLogged(PIN_ERR_LEVEL_DEBUG)) {
        logText(__LINE__, dumpSelection(selection, rules.rowCount()).c_str());
    }
}

}  // namespace fmzt
