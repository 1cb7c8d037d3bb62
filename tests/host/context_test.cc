/*
 * Tests that a pcm context stores flists by POID and answers PCM_OP_READ_OBJ with a copy of the
 * stored object. The fixture adds one account object carrying enum field 70, then reads it through
 * pcm_op. A revision different from the stored one still finds it, while another id or type does
 * not. Each failure must set the out flist to null and fill ebuf with a code, PIN_ERRLOC_PCM, a
 * field and a value. Adding an object with the same type and id replaces the stored one, and an
 * flist without a POID is refused.
 */
#include <gtest/gtest.h>

#include "host_values.h"

namespace fmzt::test {
namespace {

// Field number 70 of enum type, matching the "70 ENUM" line of the stored text.
constexpr pin_fld_num_t kStatus = PIN_MAKE_FLD(PIN_FLDT_ENUM, 70);

class ReadObjTest : public ::testing::Test {
protected:
    ReadObjTest() {
        // Any error from storing lands in ebuf, which StoredObjectIsReadAsACopy checks first.
        pcm_context_add_object(ctx,
                               flistFrom(R"(0 PIN_FLD_POID POID [0] "0.0.0.1 /account 12345 2"
0 70 ENUM [0] 10100
)")
                                   .get(),
                               &ebuf);
    }
    // Closing here ends the context; FailuresLeaveNoResult shows that a closed context then
    // answers PIN_ERR_BAD_ARG.
    ~ReadObjTest() override { pcm_context_close(ctx); }

    FlistPtr request(const char* poidText) {
        FlistPtr req(pin_flist_create(&ebuf));
        // The POID is released into the request flist, which owns it from then on.
        pini_flist_put(req.get(), PIN_FLD_POID, 0, 0, poid(poidText).release(), &ebuf);
        return req;
    }
    // Reads with *out holding garbage first, to see it set.
    FlistPtr read(pcm_context_t context, int32_t opcode, const pin_flist_t* req) {
        // 0x1 is a non-null garbage pointer. A failing call that left out unset would then show up
        // as non-null instead of passing by chance.
        pin_flist_t* out = reinterpret_cast<pin_flist_t*>(0x1);
        pcm_op(context, opcode, 0, req, &out, &ebuf);
        // FlistPtr takes whatever came back, null included, and frees it.
        return FlistPtr(out);
    }

    pcm_context_t ctx = pcm_context_open();
    pin_errbuf_t ebuf = clearBuffer();
};

TEST_F(ReadObjTest, StoredObjectIsReadAsACopy) {
    ASSERT_FALSE(PIN_ERR_IS_ERR(&ebuf));
    // The revision is a version counter: any revision names the object.
    FlistPtr req = request("0.0.0.1 /account 12345 0");
    FlistPtr first = read(ctx, PCM_OP_READ_OBJ, req.get());
    ASSERT_NE(first, nullptr) << "code " << ebuf.code;
    EXPECT_EQ(textOf(first.get()),
              "0 PIN_FLD_POID POID [0] \"0.0.0.1 /account 12345 2\"\n0 70 ENUM [0] 10100\n");

    int32_t changed = 1;
    // Changes only the returned copy.
    pini_flist_put(first.get(), kStatus, 0, 0, &changed, &ebuf);
    FlistPtr second = read(ctx, PCM_OP_READ_OBJ, req.get());
    // The second read still gives 10100, so the stored object was not the flist handed out before.
    EXPECT_EQ(*static_cast<int32_t*>(pini_flist_get(second.get(), kStatus, 0, 0, 0, &ebuf)), 10100);
}

TEST_F(ReadObjTest, AddingAnObjectAgainReplacesIt) {
    // Same type and id with another revision and value; the read below must see 10103.
    pcm_context_add_object(ctx,
                           flistFrom(R"(0 PIN_FLD_POID POID [0] "0.0.0.1 /account 12345 3"
0 70 ENUM [0] 10103
)")
                               .get(),
                           &ebuf);
    FlistPtr got = read(ctx, PCM_OP_READ_OBJ, request("0.0.0.1 /account 12345 0").get());
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(*static_cast<int32_t*>(pini_flist_get(got.get(), kStatus, 0, 0, 0, &ebuf)), 10103);
}

TEST_F(ReadObjTest, FailuresLeaveNoResult) {
    // A context that was opened and then closed, so it is no longer known.
    const pcm_context_t closed = pcm_context_open();
    pcm_context_close(closed);
    FlistPtr known = request("0.0.0.1 /account 12345 0");
    FlistPtr unknown = request("0.0.0.1 /account 54321 0");
    FlistPtr otherType = request("0.0.0.1 /service 12345 0");
    FlistPtr noPoid(pin_flist_create(&ebuf));
    struct Case {
        const char* name;
        pcm_context_t context;
        int32_t opcode;
        const pin_flist_t* req;
        int32_t code;
        int32_t field;
        int32_t value;
    } cases[] = {
        {"unknown object", ctx, PCM_OP_READ_OBJ, unknown.get(), PIN_ERR_NOT_FOUND, PIN_FLD_POID, 0},
        {"other type, same id", ctx, PCM_OP_READ_OBJ, otherType.get(), PIN_ERR_NOT_FOUND, PIN_FLD_POID, 0},
        {"request without POID", ctx, PCM_OP_READ_OBJ, noPoid.get(), PIN_ERR_NOT_FOUND, PIN_FLD_POID, 0},
        {"null request", ctx, PCM_OP_READ_OBJ, nullptr, PIN_ERR_BAD_ARG, 0, 0},
        {"other opcode", ctx, 4, known.get(), PIN_ERR_BAD_OPCODE, 0, 4},
        {"unknown context", 987654, PCM_OP_READ_OBJ, known.get(), PIN_ERR_BAD_ARG, 0, 987654},
        {"closed context", closed, PCM_OP_READ_OBJ, known.get(), PIN_ERR_BAD_ARG, 0, closed},
    };
    for (const Case& c : cases) {
        // The buffer is cleared for each case, because a held error would make pcm_op do nothing
        // and hide that case's own error.
        ebuf = clearBuffer();
        EXPECT_EQ(read(c.context, c.opcode, c.req), nullptr) << c.name;
        EXPECT_EQ(ebuf.code, c.code) << c.name;
        EXPECT_EQ(ebuf.location, PIN_ERRLOC_PCM) << c.name;
        EXPECT_EQ(ebuf.field, c.field) << c.name;
        // For a bad opcode the value is the opcode, and for a bad context it is the context
        // number.
        EXPECT_EQ(ebuf.value, c.value) << c.name;
    }
}

TEST_F(ReadObjTest, ObjectWithoutPoidCannotBeStored) {
    pcm_context_add_object(ctx, flistFrom("0 70 ENUM [0] 1\n").get(), &ebuf);
    // The refusal names PIN_FLD_POID as the field at fault.
    EXPECT_EQ(ebuf.code, PIN_ERR_BAD_ARG);
    EXPECT_EQ(ebuf.field, PIN_FLD_POID);
}

}  // namespace
}  // namespace fmzt::test
