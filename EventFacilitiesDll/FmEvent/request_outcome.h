// How a request counts in the stats, by how its steps ended.
#pragma once

#include "FmEvent/pipeline.h"
#include "Stats/process_stats.h"

namespace fmzt {

inline void countStepsEnd(StepsEnd end) {
    switch (end) {
        case StepsEnd::kError:
            stats::setRequestOutcome(stats::Counter::kRequestError);
            return;
        case StepsEnd::kConnectorUser:
            stats::setRequestOutcome(stats::Counter::kRequestConnectorChange);
            return;
        case StepsEnd::kNoRule:
            stats::setRequestOutcome(stats::Counter::kRequestNoRule);
            return;
        case StepsEnd::kNoEvent:  // a rule fired, but its event could not be built
            stats::setRequestOutcome(stats::Counter::kRequestEvent, stats::EventOutcome::kLost);
            return;
        case StepsEnd::kEvent:  // its delivery counts what became of it
            stats::setRequestOutcome(stats::Counter::kRequestEvent);
            return;
    }
}

}  // namespace fmzt
