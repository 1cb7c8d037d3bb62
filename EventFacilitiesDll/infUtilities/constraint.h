// One constraint of an event rule, judged against the request:
//   16 exists | 16 not_exists              existence test via READ_OBJ
//   11:2-7;3 >= 100                        number comparison (unsigned)
//   11:S-7;5 contains "new york"           string comparison
//
// The constraint is trimmed and cut at spaces outside double quotes (the
// quotes are dropped). Two components make an existence test of the POID
// field (type 7) whose number starts component 0; three make a comparison
// of the field at the path before ";" under the type code after it (2 and
// 3 compared as unsigned 32-bit numbers with = < > <= >=, 5 as texts with
// equal, contains, nequal; any other code is never satisfied). Any other
// count, and a constraint that does not fit five components of 63
// characters, is never satisfied. Signs and keywords count case.
//
// Logs its steps at level 3 under "EventFacilitiesDll/infUtilities" (an
// unknown sign at level 1, a missing existence field at level 2). The
// input flist is only read: the existence test's request holds a copy of
// the POID. Reentrant; the flist, context and buffer are the caller's.
#pragma once

#include <string_view>

#include "infUtilities/constraint_grammar.h"
#include "pcm.h"

namespace fmzt {

// True when the constraint holds. Leaves no error of its own in ebufp:
// each failure it meets is logged and cleared. With an error already in
// ebufp, an existence test counts its field as missing and a comparison
// fails (the buffer is then clear); any other count leaves it untouched.
bool isConstraintSatisfied(std::string_view constraint, pcm_context_t ctxp, const pin_flist_t* in_flistp,
                           pin_errbuf_t* ebufp);
// The same judgement of a constraint compiled once (compileConstraint):
// the same host calls, result and log records, without reading the text.
bool isConstraintSatisfied(const CompiledConstraint& constraint, pcm_context_t ctxp,
                           const pin_flist_t* in_flistp, pin_errbuf_t* ebufp);

}  // namespace fmzt
