// One constraint of an event rule, judged against the request:
//   16 exists | 16 not_exists              existence test via READ_OBJ
//   11:2-7;3 >= 100                        number comparison (unsigned)
//   11:S-7;5 contains "new york"           string comparison
#pragma once

#include <string>

#include "pcm.h"

namespace fmzt {

// True when the constraint holds. The text is the caller's and may be
// changed (it is trimmed in place). Leaves no error of its own in ebufp.
bool isConstraintSatisfied(std::string& constraint, pcm_context_t ctxp,
                           const pin_flist_t* in_flistp, pin_errbuf_t* ebufp);

}  // namespace fmzt
