// Call-site bookkeeping for host calls that take the error buffer: each
// such call records the caller's line and source file name first, and is
// made only while the buffer holds no error.
#pragma once

#include "pcm.h"

namespace fmzt {

// Records the call site and tells whether the call may be made.
inline bool hostCallAllowed(pin_errbuf_t* ebufp, const char* file, int line) {
    if (PIN_ERR_IS_ERR(ebufp)) {
        return false;
    }
    pin_errbuf_set_site(ebufp, file, line);
    return true;
}

}  // namespace fmzt

// The source file name that this translation unit's log records and call
// sites carry is kSourceFile, defined in each .cc.
#define FMZT_HOST_CALL_ALLOWED(ebufp) ::fmzt::hostCallAllowed((ebufp), kSourceFile, __LINE__)
