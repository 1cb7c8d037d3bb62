/*
 * Wraps the host library's C flist and POID calls for tests. Each call starts from a cleared error
 * buffer. A failure shows up as a GoogleTest failure carrying the field number, as a null result,
 * or, in parseFlist, as an exception. addElement hands a fresh flist to its parent and returns the
 * element as read back from the parent.
 */
#include "host_values.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

namespace fmzt::test {
namespace {

void put(pin_flist_t* flistp, pin_fld_num_t field, void* value) {
    pin_errbuf_t ebuf = clearBuffer();
    pini_flist_put(flistp, field, 0, 0, value, &ebuf);
    // ASSERT_FALSE returns only from put, not from the builder that called it, so that builder
    // carries on while the test is already marked as failed.
    ASSERT_FALSE(PIN_ERR_IS_ERR(&ebuf)) << PIN_GET_NUM_FROM_FLD(field);
}

}  // namespace

pin_errbuf_t clearBuffer() {
    pin_errbuf_t ebuf;
    pin_errbuf_clear(&ebuf);
    return ebuf;
}

std::string textOf(const pin_flist_t* flistp) {
    char* text = pin_flist_to_text(flistp);
    std::string copy = text != nullptr ? text : "(null)";
    // The library allocated this text; it is freed once it has been copied into the string, and a
    // null pointer yields "(null)".
    std::free(text);
    return copy;
}

PoidPtr poid(const char* text) {
    pin_errbuf_t ebuf = clearBuffer();
    return PoidPtr(pin_poid_from_str(text, nullptr, &ebuf));
}

FlistPtr flistFrom(const char* text) {
    pin_errbuf_t ebuf = clearBuffer();
    return FlistPtr(pin_flist_from_text(text, &ebuf));
}

FlistPtr parseFlist(const std::string& text) {
    pin_errbuf_t ebuf = clearBuffer();
    FlistPtr flistp(pin_flist_from_text(text.c_str(), &ebuf));
    if (!flistp) {
        // The error buffer's rec_id is reported as the line of the refused text.
        throw std::runtime_error("bad flist text at line " + std::to_string(ebuf.rec_id) + ":\n" + text);
    }
    return flistp;
}

FlistPtr newFlist() {
    pin_errbuf_t ebuf = clearBuffer();
    FlistPtr flist(pin_flist_create(&ebuf));
    EXPECT_FALSE(PIN_ERR_IS_ERR(&ebuf));
    return flist;
}

void putNumber(pin_flist_t* flistp, int32_t type, int32_t field, int32_t value) {
    put(flistp, PIN_MAKE_FLD(type, field), &value);
}

void putString(pin_flist_t* flistp, int32_t field, const char* text) {
    put(flistp, PIN_MAKE_FLD(PIN_FLDT_STR, field), const_cast<char*>(text));
}

void putPoid(pin_flist_t* flistp, int32_t field, const char* text) {
    pin_errbuf_t ebuf = clearBuffer();
    pin_poid_t* poidp = pin_poid_from_str(text, nullptr, &ebuf);
    ASSERT_FALSE(PIN_ERR_IS_ERR(&ebuf)) << text;
    put(flistp, PIN_MAKE_FLD(PIN_FLDT_POID, field), poidp);
}

pin_flist_t* addElement(pin_flist_t* flistp, int32_t field, int32_t elementId) {
    pin_errbuf_t ebuf = clearBuffer();
    // release() hands the new flist to the put, so the FlistPtr no longer destroys it. The get
    // then fetches the element from the parent so it can be returned.
    pini_flist_put(flistp, PIN_MAKE_FLD(PIN_FLDT_ARRAY, field), elementId, 0, newFlist().release(), &ebuf);
    auto* element = static_cast<pin_flist_t*>(
        pini_flist_get(flistp, PIN_MAKE_FLD(PIN_FLDT_ARRAY, field), elementId, 0, 0, &ebuf));
    EXPECT_FALSE(PIN_ERR_IS_ERR(&ebuf)) << field << ":" << elementId;
    return element;
}

}  // namespace fmzt::test
