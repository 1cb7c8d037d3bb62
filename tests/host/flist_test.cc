/*
 * Tests for the host library's flist: how integers, strings, POIDs and nested flists are put,
 * fetched, replaced, counted, copied and refused. The fixture gives each test one empty flist and
 * one error buffer, and its helpers share both. A test can therefore check the buffer after a run
 * of calls, not only after the last one. Values are checked both by direct fetches and by
 * comparing the flist's text form.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "host_values.h"

namespace fmzt::test {
namespace {

// Each constant is keyed by a type code and a number. These constants are reused across tests so
// that replacing and counting always hit the same field.
constexpr pin_fld_num_t kInt = PIN_MAKE_FLD(PIN_FLDT_INT, 65);
constexpr pin_fld_num_t kUint = PIN_MAKE_FLD(PIN_FLDT_UINT, 66);
constexpr pin_fld_num_t kEnum = PIN_MAKE_FLD(PIN_FLDT_ENUM, 67);
constexpr pin_fld_num_t kStr = PIN_MAKE_FLD(PIN_FLDT_STR, 41);
constexpr pin_fld_num_t kArray = PIN_MAKE_FLD(PIN_FLDT_ARRAY, 40);

class FlistTest : public ::testing::Test {
protected:
    // The value is passed by address. The StringsArePutAsCopies test shows the flist keeps its own
    // copy, so a stack local is enough here.
    void putInt(pin_flist_t* flistp, pin_fld_num_t fld, int32_t value) {
        pini_flist_put(flistp, fld, 0, 0, &value, &ebuf);
    }
    // INT32_MIN marks a missing field. A field that really holds INT32_MIN looks the same, so a
    // test storing that value must also check the error buffer.
    int32_t getInt(const pin_flist_t* flistp, pin_fld_num_t fld) {
        auto* value = static_cast<int32_t*>(pini_flist_get(flistp, fld, 0, 0, 0, &ebuf));
        return value != nullptr ? *value : INT32_MIN;
    }
    // The element is fetched as a pointer into the flist, not a copy. Puts through it change the
    // parent; see CopyIsDeepAndIndependent.
    pin_flist_t* element(const pin_flist_t* flistp, int32_t elem_id) {
        return static_cast<pin_flist_t*>(pini_flist_get(flistp, kArray, elem_id, 0, 0, &ebuf));
    }
    // Puts a new element holding `value` in its integer field.
    void putElement(int32_t elem_id, int32_t value) {
        // The new element flist is handed to the parent by the put below. No owner is kept here,
        // and FlistPtr releases it with the parent.
        pin_flist_t* elem = pin_flist_create(&ebuf);
        putInt(elem, kInt, value);
        pini_flist_put(flist.get(), kArray, elem_id, 0, elem, &ebuf);
    }

    // ebuf is declared before flist because members are built in declaration order. The
    // initializer of flist passes &ebuf, so ebuf must already be cleared.
    pin_errbuf_t ebuf = clearBuffer();
    FlistPtr flist{pin_flist_create(&ebuf)};
};

// The UINT case stores -1, meaning all 32 bits set. Getting -1 back shows no bits are lost or
// sign-changed through the int32_t the helpers use.
TEST_F(FlistTest, IntegersOfEachCodeKeepTheirThirtyTwoBits) {
    struct Case {
        const char* name;
        pin_fld_num_t fld;
        int32_t value;
    } cases[] = {
        {"int min", kInt, INT32_MIN},
        {"int max", kInt, INT32_MAX},
        {"uint all bits", kUint, -1},
        {"enum", kEnum, 7},
    };
    for (const Case& c : cases) {
        putInt(flist.get(), c.fld, c.value);
        // For "int min" the expected value equals getInt's not-found marker. So the next line's
        // error check is what proves the field was found.
        EXPECT_EQ(getInt(flist.get(), c.fld), c.value) << c.name;
        EXPECT_FALSE(PIN_ERR_IS_ERR(&ebuf)) << c.name;
    }
}

// Changing the caller's buffer after the put must not reach the flist. This holds for a string and
// for an integer.
TEST_F(FlistTest, StringsArePutAsCopies) {
    std::string text = "first value";
    pini_flist_put(flist.get(), kStr, 0, 0, text.data(), &ebuf);
    text[0] = 'X';
    EXPECT_STREQ(static_cast<char*>(pini_flist_get(flist.get(), kStr, 0, 0, 0, &ebuf)), "first value");

    int32_t number = 5;
    pini_flist_put(flist.get(), kInt, 0, 0, &number, &ebuf);
    number = 6;
    EXPECT_EQ(getInt(flist.get(), kInt), 5);
}

// Unlike strings, a POID is stored as the pointer given. The fetch returns the same address, and
// this test never destroys the POID because the flist now owns it.
TEST_F(FlistTest, PoidsAreTakenOver) {
    pin_poid_t* account = pin_poid_from_str("0.0.0.1 /account 12345 0", nullptr, &ebuf);
    pini_flist_put(flist.get(), PIN_FLD_POID, 0, 0, account, &ebuf);
    EXPECT_EQ(pini_flist_get(flist.get(), PIN_FLD_POID, 0, 0, 0, &ebuf), account);
    // The same POID put again stays as it is, not released under the flist.
    pini_flist_put(flist.get(), PIN_FLD_POID, 0, 0, account, &ebuf);
    EXPECT_EQ(pini_flist_get(flist.get(), PIN_FLD_POID, 0, 0, 0, &ebuf), account);
    EXPECT_FALSE(PIN_ERR_IS_ERR(&ebuf));
}

// The addresses are taken before 500 more fields, numbered 1000 to 1499, are added. This shows
// that growing the flist does not move or free earlier values.
TEST_F(FlistTest, FetchedAddressesStayWhileOtherFieldsAreAdded) {
    putInt(flist.get(), kInt, 11);
    pini_flist_put(flist.get(), kStr, 0, 0, const_cast<char*>("kept"), &ebuf);
    void* number = pini_flist_get(flist.get(), kInt, 0, 0, 0, &ebuf);
    void* text = pini_flist_get(flist.get(), kStr, 0, 0, 0, &ebuf);
    for (int32_t n = 1000; n < 1500; ++n) {
        putInt(flist.get(), PIN_MAKE_FLD(PIN_FLDT_INT, n), n);
    }
    EXPECT_EQ(pini_flist_get(flist.get(), kInt, 0, 0, 0, &ebuf), number);
    EXPECT_EQ(*static_cast<int32_t*>(number), 11);
    EXPECT_STREQ(static_cast<char*>(text), "kept");
}

TEST_F(FlistTest, PutReplacesTheFieldItNames) {
    putInt(flist.get(), kInt, 1);
    putInt(flist.get(), kInt, 2);
    EXPECT_EQ(getInt(flist.get(), kInt), 2);
    // The text form has exactly one line, so the second put replaced the field instead of adding a
    // second entry.
    EXPECT_EQ(textOf(flist.get()), "0 65 INT [0] 2\n");
}

// The field is put as ENUM 7 and fetched as STR 7. The fetch fails because the type code is part
// of the key, not only the number.
TEST_F(FlistTest, FieldsAreKeyedByTypeAndNumber) {
    putInt(flist.get(), PIN_MAKE_FLD(PIN_FLDT_ENUM, 7), 3);
    EXPECT_EQ(pini_flist_get(flist.get(), PIN_MAKE_FLD(PIN_FLDT_STR, 7), 0, 0, 0, &ebuf), nullptr);
    EXPECT_EQ(ebuf.code, PIN_ERR_NOT_FOUND);
    EXPECT_EQ(ebuf.field, PIN_MAKE_FLD(PIN_FLDT_STR, 7));
}

TEST_F(FlistTest, AbsentFieldIsAnErrorUnlessOptional) {
    // The fourth argument set to 1 makes the fetch optional. A missing field then returns null and
    // leaves the buffer clear.
    EXPECT_EQ(pini_flist_get(flist.get(), kStr, 0, 1, 0, &ebuf), nullptr);
    EXPECT_FALSE(PIN_ERR_IS_ERR(&ebuf)) << "optional";

    EXPECT_EQ(pini_flist_get(flist.get(), kStr, 0, 0, 0, &ebuf), nullptr);
    EXPECT_EQ(ebuf.code, PIN_ERR_NOT_FOUND);
    EXPECT_EQ(ebuf.location, PIN_ERRLOC_FLIST);
    EXPECT_EQ(ebuf.field, kStr);
}

// The ids are put out of order and include a negative and a large id. Elements are found by id,
// not by position, and the count is the number of distinct ids.
TEST_F(FlistTest, ArrayElementsWithSparseIds) {
    putElement(1000, 3);
    putElement(-1, 1);
    putElement(5, 2);
    EXPECT_EQ(pin_flist_elem_count(flist.get(), kArray, &ebuf), 3);
    EXPECT_EQ(getInt(element(flist.get(), -1), kInt), 1);
    EXPECT_EQ(getInt(element(flist.get(), 5), kInt), 2);
    EXPECT_EQ(getInt(element(flist.get(), 1000), kInt), 3);
    ASSERT_FALSE(PIN_ERR_IS_ERR(&ebuf));

    // Putting id 5 again replaces that element, so the count stays at 3.
    putElement(5, 20);
    EXPECT_EQ(pin_flist_elem_count(flist.get(), kArray, &ebuf), 3) << "element 5 replaced";
    EXPECT_EQ(getInt(element(flist.get(), 5), kInt), 20);

    EXPECT_EQ(element(flist.get(), 2), nullptr);
    EXPECT_EQ(ebuf.code, PIN_ERR_NOT_FOUND);
    EXPECT_EQ(ebuf.field, kArray);
    // A missing element reports its id in rec_id, as well as the array field.
    EXPECT_EQ(ebuf.rec_id, 2);
}

// Element 0 of an ARRAY field is also what a plain fetch with element id 0 returns. So a
// substructure is an array with a single element 0.
TEST_F(FlistTest, SubstructureIsElementZero) {
    putElement(0, 42);
    pin_flist_t* sub = element(flist.get(), 0);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(getInt(sub, kInt), 42);
    EXPECT_EQ(pin_flist_elem_count(flist.get(), kArray, &ebuf), 1);
}

TEST_F(FlistTest, ElementCountOfAbsentArrayIsZero) {
    // An absent array counts as zero elements without an error. The next test also returns 0 but
    // sets BAD_ARG, so only the buffer tells the two cases apart.
    EXPECT_EQ(pin_flist_elem_count(flist.get(), kArray, &ebuf), 0);
    EXPECT_FALSE(PIN_ERR_IS_ERR(&ebuf));
}

TEST_F(FlistTest, ElementCountOfFieldThatIsNoArrayIsRefused) {
    putInt(flist.get(), kInt, 1);
    EXPECT_EQ(pin_flist_elem_count(flist.get(), kInt, &ebuf), 0);
    EXPECT_EQ(ebuf.code, PIN_ERR_BAD_ARG);
    EXPECT_EQ(ebuf.field, kInt);
}

// A refused put takes nothing over: the value is released by
// pini_client_put_cleanup (the sanitizer catches a leak or double release).
TEST_F(FlistTest, RefusedPutsLeaveTheValueToTheCaller) {
    // own_elem stays reachable after the put. This lets a case below try to put the parent flist
    // into its own child.
    pin_flist_t* own_elem = pin_flist_create(&ebuf);
    pini_flist_put(flist.get(), kArray, 1, 0, own_elem, &ebuf);
    ASSERT_FALSE(PIN_ERR_IS_ERR(&ebuf));

    struct Case {
        const char* name;
        pin_flist_t* target;
        pin_fld_num_t fld;
        void* value;
    } cases[] = {
        {"null value", flist.get(), kStr, nullptr},
        {"unsupported type code 4", flist.get(), PIN_MAKE_FLD(4, 1), poid("0.0.0.1 /a 1 0").release()},
        {"flist into itself", flist.get(), kArray, flist.get()},
        {"flist into its own element", own_elem, kArray, flist.get()},
        {"null flist", nullptr, kInt, poid("0.0.0.1 /b 1 0").release()},
    };
    // Each case gets a fresh buffer, so a code left over from an earlier case cannot make a later
    // one pass.
    for (const Case& c : cases) {
        pin_errbuf_t local = clearBuffer();
        pini_flist_put(c.target, c.fld, 0, 0, c.value, &local);
        EXPECT_EQ(local.code, PIN_ERR_BAD_ARG) << c.name;
        EXPECT_EQ(local.field, c.fld) << c.name;
        // The cases whose value is the fixture's own flist are skipped here, because FlistPtr
        // still releases it at teardown. Every other value is a POID or null, so they are released
        // with a POID field type.
        if (c.value != flist.get()) {
            pini_client_put_cleanup(c.value, PIN_MAKE_FLD(PIN_FLDT_POID, 1), 0);
        }
    }
    // The count is still 1: no refused put added or replaced an element of kArray.
    EXPECT_EQ(pin_flist_elem_count(flist.get(), kArray, &ebuf), 1);
}

// Each value is released as its field type says. A flist is destroyed, a POID is freed, and a
// string is left alone because a put only copied it.
TEST_F(FlistTest, CleanupReleasesByFieldType) {
    pini_client_put_cleanup(pin_flist_create(&ebuf), kArray, 0);
    pini_client_put_cleanup(poid("0.0.0.1 /a 1 0").release(), PIN_FLD_POID, 0);
    char text[] = "caller's own";
    pini_client_put_cleanup(text, kStr, 0);  // strings are copied, so nothing to release
    EXPECT_STREQ(text, "caller's own");
}

// The text is taken before the copy is changed. Any sharing between the copy and the original
// would then show up as a changed original text.
TEST_F(FlistTest, CopyIsDeepAndIndependent) {
    putElement(3, 1);
    pini_flist_put(flist.get(), PIN_FLD_POID, 0, 0, poid("0.0.0.1 /account 1 0").release(), &ebuf);
    FlistPtr copy(pin_flist_copy(flist.get(), &ebuf));
    ASSERT_NE(copy, nullptr);
    const std::string before = textOf(flist.get());
    EXPECT_EQ(textOf(copy.get()), before);

    putInt(element(copy.get(), 3), kInt, 99);
    pini_flist_put(copy.get(), PIN_FLD_POID, 0, 0, poid("0.0.0.1 /other 2 0").release(), &ebuf);
    EXPECT_EQ(textOf(flist.get()), before);
    // The element pointers of the copy and the original differ. So the copy rebuilt its nested
    // flists instead of pointing into the original's.
    EXPECT_NE(element(copy.get(), 3), element(flist.get(), 3));
}

TEST_F(FlistTest, NullFlistIsRefused) {
    EXPECT_EQ(pini_flist_get(nullptr, kInt, 0, 0, 0, &ebuf), nullptr);
    EXPECT_EQ(ebuf.code, PIN_ERR_BAD_ARG);
    // Destroying null with no error buffer is expected to do nothing. The fixture's deleter relies
    // on this when a create has failed.
    pin_flist_destroy(nullptr, nullptr);
}

}  // namespace
}  // namespace fmzt::test
