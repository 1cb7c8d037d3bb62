// Every operation that takes the error buffer does nothing while the buffer
// holds an error, answers null or 0, and leaves the error as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "host_values.h"

namespace fmzt::test {
namespace {

// Field numbers 65 (int) and 40 (array), matching the lines of the fixture's flist text.
constexpr pin_fld_num_t kInt = PIN_MAKE_FLD(PIN_FLDT_INT, 65);
constexpr pin_fld_num_t kArray = PIN_MAKE_FLD(PIN_FLDT_ARRAY, 40);

// Inputs with which every operation would succeed on a clear buffer.
class HeldErrorTest : public ::testing::Test {
protected:
    HeldErrorTest() {
        pin_errbuf_t ebuf = clearBuffer();
        // Stores the account object, so a PCM_OP_READ_OBJ on flist would succeed with a clear
        // buffer.
        pcm_context_add_object(ctx, flist.get(), &ebuf);
        EXPECT_FALSE(PIN_ERR_IS_ERR(&ebuf));
    }
    ~HeldErrorTest() override { pcm_context_close(ctx); }

    FlistPtr flist = flistFrom(R"(0 PIN_FLD_POID POID [0] "0.0.0.1 /account 1 0"
0 65 INT [0] 5
0 40 ARRAY [2]
)");
    PoidPtr account = poid("0.0.0.1 /account 1 0");
    pcm_context_t ctx = pcm_context_open();
};

TEST_F(HeldErrorTest, OperationsDoNothingAndAnswerNullOrZero) {
    // A snapshot of the flist's text; the put cases compare against it to show that nothing
    // changed.
    const std::string flistBefore = textOf(flist.get());
    struct Case {
        const char* name;
        // Calls the operation; true when it answered null/0 and changed nothing.
        std::function<bool(pin_errbuf_t*)> answersNothing;
    } cases[] = {
        {"pin_flist_create", [](pin_errbuf_t* e) { return pin_flist_create(e) == nullptr; }},
        {"pin_flist_copy", [&](pin_errbuf_t* e) { return pin_flist_copy(flist.get(), e) == nullptr; }},
        {"pin_flist_elem_count",
         [&](pin_errbuf_t* e) { return pin_flist_elem_count(flist.get(), kArray, e) == 0; }},
        {"pini_flist_get",
         [&](pin_errbuf_t* e) { return pini_flist_get(flist.get(), kInt, 0, 0, 0, e) == nullptr; }},
        {"pini_flist_put of an integer",
         [&](pin_errbuf_t* e) {
             int32_t value = 6;
             pini_flist_put(flist.get(), kInt, 0, 0, &value, e);
             return textOf(flist.get()) == flistBefore;
         }},
        {"pini_flist_put of an element, not taken over",
         [&](pin_errbuf_t* e) {
             // With the error held, the element is not taken over, so the test frees it itself
             // through pini_client_put_cleanup.
             pin_flist_t* elem = flistFrom("0 65 INT [0] 1").release();
             pini_flist_put(flist.get(), kArray, 3, 0, elem, e);
             pini_client_put_cleanup(elem, kArray, 0);
             return textOf(flist.get()) == flistBefore;
         }},
        {"pin_flist_from_text",
         [](pin_errbuf_t* e) { return pin_flist_from_text("0 65 INT [0] 1", e) == nullptr; }},
        {"pin_poid_from_str",
         [](pin_errbuf_t* e) {
             // end starts as null and must stay null, showing the call did not even report a parse
             // position.
             char* end = nullptr;
             return pin_poid_from_str("0.0.0.1 /a 1 0", &end, e) == nullptr && end == nullptr;
         }},
        {"pin_poid_to_str",
         [&](pin_errbuf_t* e) {
             // The buffer text and len are preset; both must be unchanged, since nothing was
             // written.
             char buffer[PIN_POID_STR_SIZE] = "untouched";
             char* bufp = buffer;
             int32_t len = sizeof buffer;
             pin_poid_to_str(account.get(), &bufp, &len, e);
             return std::string(buffer) == "untouched" && len == PIN_POID_STR_SIZE;
         }},
        {"pin_poid_compare of different POIDs",
         [&](pin_errbuf_t* e) {
             PoidPtr other = poid("0.0.0.1 /other 2 0");
             // These POIDs differ, yet with the error held the answer is 0.
             return pin_poid_compare(account.get(), other.get(), 0, e) == 0;
         }},
        {"pcm_op",
         [&](pin_errbuf_t* e) {
             // A non-null garbage value: even with the error held, the call must set out to null.
             pin_flist_t* out = reinterpret_cast<pin_flist_t*>(0x1);
             pcm_op(ctx, PCM_OP_READ_OBJ, 0, flist.get(), &out, e);
             return out == nullptr;
         }},
        {"pcm_context_add_object",
         [&](pin_errbuf_t* e) {
             FlistPtr other = flistFrom("0 PIN_FLD_POID POID [0] \"0.0.0.1 /other 2 0\"");
             pcm_context_add_object(ctx, other.get(), e);
             // The read uses a separate clear buffer, so a null result means the add did not store
             // the object.
             pin_errbuf_t clear = clearBuffer();
             pin_flist_t* out = nullptr;
             pcm_op(ctx, PCM_OP_READ_OBJ, 0, other.get(), &out, &clear);
             return out == nullptr;
         }},
        {"pin_errbuf_set_site",
         [](pin_errbuf_t* e) {
             pin_errbuf_set_site(e, "later.cc", 999);
             // These two only touch the buffer; the memcmp after each case is their real check.
             return true;
         }},
        {"pin_set_err",
         [](pin_errbuf_t* e) {
             pin_set_err(e, PIN_ERRLOC_FM, 1, PIN_ERR_BAD_ARG, 1, 2, 3);
             return true;
         }},
    };
    for (const Case& c : cases) {
        pin_errbuf_t ebuf = clearBuffer();
        // Each case starts from the same held error, including its call site first.cc:12.
        pin_errbuf_set_site(&ebuf, "first.cc", 12);
        pin_set_err(&ebuf, PIN_ERRLOC_FM, PIN_ERRCLASS_SYSTEM_DETERMINATE, PIN_ERR_NOT_FOUND, 7, 8, 9);
        // A byte copy of the buffer. The memcmp afterwards shows that no byte changed, including
        // the site and the error values.
        const pin_errbuf_t held = ebuf;
        EXPECT_TRUE(c.answersNothing(&ebuf)) << c.name;
        EXPECT_EQ(std::memcmp(&ebuf, &held, sizeof ebuf), 0) << c.name << " changed the buffer";
    }
}

// Releasing is what callers do after an error, so it still releases (the
// sanitizer reports a leak otherwise).
TEST_F(HeldErrorTest, ReleasingStillReleases) {
    pin_errbuf_t ebuf = clearBuffer();
    pin_set_err(&ebuf, PIN_ERRLOC_FM, 1, PIN_ERR_NOT_FOUND, 0, 0, 0);
    // release() hands ownership to the destroy calls, so the fixture's smart pointers do not free
    // these again.
    pin_flist_destroy(flist.release(), &ebuf);
    pin_poid_destroy(account.release(), &ebuf);
    // The error is still the one set before the destroy calls.
    EXPECT_EQ(ebuf.code, PIN_ERR_NOT_FOUND);
}

}  // namespace
}  // namespace fmzt::test
