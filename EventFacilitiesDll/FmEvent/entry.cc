// The module's C boundary: the opcode table the host reads, and the
// handler of the custom opcode. Only these two names are exported.
#include <cstddef>

#include "FmEvent/pipeline.h"
#include "pcm.h"

#define FMZT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr const char* kSourceFile = "EventFacilitiesDll/FmEvent";

static_assert(offsetof(cm_nap_connection_t, ctx) == 12, "the context handle is the word at offset 12");

cm_fm_config_t opcodeTable[] = {
    {fmzt::kCustomOpcode, "op_zt_pol_custom_opcode"},
    {0, nullptr},
};

}  // namespace

FMZT_EXPORT cm_fm_config_t* fm_zt_pol_config_func() {
    return opcodeTable;
}

FMZT_EXPORT void op_zt_pol_custom_opcode(cm_nap_connection_t* connp, int32_t opcode,
                                         int32_t /*flags: not used*/, pin_flist_t* in_flistp,
                                         pin_flist_t** ret_flistpp, pin_errbuf_t* ebufp) {
    *ret_flistpp = nullptr;
    pin_flist_t* r_flistp = nullptr;
    PIN_ERR_CLEAR_ERR(ebufp);

    if (opcode != fmzt::kCustomOpcode) {
        pin_set_err(ebufp, PIN_ERRLOC_FM, PIN_ERRCLASS_SYSTEM_DETERMINATE, PIN_ERR_BAD_OPCODE, 0, 0, opcode);
        pin_err_log_ebuf(PIN_ERR_LEVEL_ERROR, "bad opcode in op_zt_pol_custom_opcode", kSourceFile, __LINE__,
                         ebufp);
        return;
    }

    pin_log_flist(PIN_ERR_LEVEL_DEBUG, "op_zt_pol_custom_opcode input flist", kSourceFile, __LINE__,
                  in_flistp);

    // A C++ failure (memory exhausted) must not unwind into the host: it
    // becomes a host error like any other.
    try {
        fmzt::do_custom_opcode(connp->ctx, in_flistp, &r_flistp, ebufp);
    } catch (...) {
        pin_set_err(ebufp, PIN_ERRLOC_FM, PIN_ERRCLASS_SYSTEM_DETERMINATE, PIN_ERR_NO_MEM, 0, 0, 0);
    }

    if (PIN_ERR_IS_ERR(ebufp)) {
        *ret_flistpp = nullptr;
        pin_flist_destroy(r_flistp, nullptr);
        pin_err_log_ebuf(PIN_ERR_LEVEL_ERROR, "op_zt_pol_custom_opcode error", kSourceFile, __LINE__, ebufp);
        return;
    }
    *ret_flistpp = r_flistp;
    PIN_ERR_CLEAR_ERR(ebufp);
    pin_log_flist(PIN_ERR_LEVEL_DEBUG, "op_zt_pol_custom_opcode return flist", kSourceFile, __LINE__,
                  r_flistp);
}
