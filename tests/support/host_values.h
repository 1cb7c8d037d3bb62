// Owners and builders for the host library's C values in tests: flists and
// POIDs held by unique_ptr, flists read from their text form or built field
// by field. A builder that fails records a test failure naming the field.
#pragma once

#include <cstdint>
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
pin_errbuf_t clearBuffer();

// The flist's text form; "(null)" for no flist.
std::string textOf(const pin_flist_t* flistp);

// Null when the text is refused.
PoidPtr poid(const char* text);
FlistPtr flistFrom(const char* text);
// As flistFrom, but a refused text throws std::runtime_error naming the
// line, for fixtures whose texts are never meant to be refused.
FlistPtr parseFlist(const std::string& text);

// An empty flist.
FlistPtr newFlist();
// Field `field` of `type` (a PIN_FLDT_ code) set to the value.
void putNumber(pin_flist_t* flistp, int32_t type, int32_t field, int32_t value);
void putString(pin_flist_t* flistp, int32_t field, const char* text);
void putPoid(pin_flist_t* flistp, int32_t field, const char* text);
// Adds element elementId to array field and returns it, now the parent's.
pin_flist_t* addElement(pin_flist_t* flistp, int32_t field, int32_t elementId);

}  // namespace fmzt::test
