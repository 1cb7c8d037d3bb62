// How a request counts in the stats, by how its steps ended.
#pragma once

#include "FmEvent/pipeline.h"
#include "Stats/metrics.h"

namespace fmzt {

inline stats::Counter requestOutcomeOf(StepsEnd end) {
    switch (end) {
        case StepsEnd::kError:
            return stats::Counter::kRequestError;
        case StepsEnd::kConnectorUser:
            return stats::Counter::kRequestConnectorChange;
        case StepsEnd::kNoRule:
            return stats::Counter::kRequestNoRule;
        case StepsEnd::kNoEvent:  // a rule fired; its event is counted lost
        case StepsEnd::kEvent:
            break;
    }
    return stats::Counter::kRequestEvent;
}

}  // namespace fmzt
