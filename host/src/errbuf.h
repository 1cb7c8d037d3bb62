// How the library's operations report errors into the caller's buffer.
//
// Every operation that takes a buffer first asks holdsError and, when it
// answers true, does nothing and answers null/0: the first error raised
// stays in the buffer with the call site the caller recorded for it.
#pragma once

#include <exception>
#include <type_traits>

#include "pcm.h"

namespace cmpin {

inline bool holdsError(const pin_errbuf_t* ebufp) {
    return ebufp != nullptr && ebufp->code != PIN_ERR_NONE;
}

// Records an error raised by the library, keeping the caller's call site.
// A null buffer drops it.
void raise(pin_errbuf_t* ebufp, int32_t location, int32_t code, int32_t field = 0, int32_t rec_id = 0,
           int32_t value = 0);

// Runs work at the C boundary: an allocation failure inside becomes
// PIN_ERR_NO_MEM in the buffer and the answer null/0, so nothing throws
// into C callers.
template <class Work>
auto guarded(pin_errbuf_t* ebufp, int32_t location, Work work) -> decltype(work()) {
    try {
        return work();
    } catch (const std::exception&) {
        raise(ebufp, location, PIN_ERR_NO_MEM);
        if constexpr (!std::is_void_v<decltype(work())>) {
            return {};
        }
    }
}

}  // namespace cmpin
