// Owners and shortcuts for the host library's C values in tests.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "pcm.h"

namespace fmzt::test {

struct FlistDeleter {
    void operator()(pin_flist_t* flistp) const { pin_flist_destroy(flistp, nullptr); }
};
struct PoidDeleter {
    void operator()(pin_poid_t* poidp) const { pin_poid_destroy(poidp, nullptr); }
};
using FlistPtr = std::unique_ptr<pin_flist_t, FlistDeleter>;
using PoidPtr = std::unique_ptr<pin_poid_t, PoidDeleter>;

// A fresh buffer with no error.
inline pin_errbuf_t clearBuffer() {
    pin_errbuf_t ebuf;
    pin_errbuf_clear(&ebuf);
    return ebuf;
}

inline std::string textOf(const pin_flist_t* flistp) {
    char* text = pin_flist_to_text(flistp);
    std::string copy = text != nullptr ? text : "(null)";
    std::free(text);
    return copy;
}

inline PoidPtr poid(const char* text) {
    pin_errbuf_t ebuf = clearBuffer();
    return PoidPtr(pin_poid_from_str(text, nullptr, &ebuf));
}

// The flist a text form describes; null when the text is refused.
inline FlistPtr flistFrom(const char* text) {
    pin_errbuf_t ebuf = clearBuffer();
    return FlistPtr(pin_flist_from_text(text, &ebuf));
}

}  // namespace fmzt::test
