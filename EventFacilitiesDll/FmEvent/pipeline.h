// The detection pipeline behind the custom opcode: read the configuration
// and the rules, connect the event store, narrow the rules step by step
// (user, storable class, action, constraints) and record the event of the
// first rule left.
#pragma once

#include <cstdint>
#include <optional>

#include "FmEvent/connector_settings.h"
#include "FmEvent/rule_table.h"
#include "FmEvent/steps.h"
#include "pcm.h"

namespace fmzt {

constexpr int32_t kCustomOpcode = 1234321;

// Runs one request under the process-wide pipeline lock. On return ebufp
// holds an error, or *ret_flistpp holds a new empty flist or null.
void do_custom_opcode(pcm_context_t ctxp, const pin_flist_t* in_flistp, pin_flist_t** ret_flistpp,
                      pin_errbuf_t* ebufp);

// The steps of the pipeline, numbered as their banners number them.
enum class Step { kUser = 1, kObject, kClass, kAction, kConstraints, kEvent };

// What a caller sees of the steps as they run; `fmzt explain` shows each.
class StepObserver {
public:
    virtual ~StepObserver() = default;
    virtual void stepStarts(Step step) = 0;
    // The selection as the step left it (empty before step 3).
    virtual void stepEnded(Step step, const RuleSelection& selection) = 0;
};

// How steps 1 to 6 ended, before anything is recorded.
enum class StepsEnd {
    kError,          // ebufp holds the error the host receives
    kConnectorUser,  // the change is the connector's own
    kNoRule,         // no rule is left after step 5
    kNoEvent,        // the rule left names no object and verb (logged)
    kEvent,          // `event` is to be recorded
};

struct StepsOutcome {
    StepsEnd end = StepsEnd::kError;
    std::optional<int32_t> rule;  // the first rule left after step 5
    std::optional<Event> event;
};

// Steps 1 to 6 up to the event to record: the one sequence that both the
// module and `fmzt explain` run. The observer, if any, is told of each
// step.
StepsOutcome runSteps(const ConnectorSettings& settings, const RuleTable& rules, pcm_context_t ctxp,
                      const pin_flist_t* in_flistp, pin_errbuf_t* ebufp, StepObserver* observer = nullptr);

}  // namespace fmzt
