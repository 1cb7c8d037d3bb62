// The detection pipeline behind the custom opcode: read the configuration
// and the rules, connect the event store, narrow the rules step by step
// (user, storable class, action, constraints) and record the event of the
// first rule left.
#pragma once

#include <cstdint>

#include "pcm.h"

namespace fmzt {

constexpr int32_t kCustomOpcode = 1234321;

// Runs one request under the process-wide pipeline lock. On return ebufp
// holds an error, or *ret_flistpp holds a new empty flist or null.
void do_custom_opcode(pcm_context_t ctxp, const pin_flist_t* in_flistp, pin_flist_t** ret_flistpp,
                      pin_errbuf_t* ebufp);

}  // namespace fmzt
