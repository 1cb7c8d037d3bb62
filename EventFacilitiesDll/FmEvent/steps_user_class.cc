// Steps 1 to 3: the user, the object's storable class, the rules of that
// class.
#include <algorithm>

#include "FmEvent/steps.h"
#include "infUtilities/host_call.h"
#include "infUtilities/log_message.h"
#include "infUtilities/poid_text.h"
#include "infUtilities/text.h"

namespace fmzt {
namespace {

// Runs the first three steps of the pipeline on a request's flist: checkUser compares the
// request's user POID with the POID parsed from zentavoId, storableClass takes the second
// space-separated token of the object POID's text, and selectByClass narrows the RuleSelection to
// the rule rows of that class. Both fetches go through requiredPoid, which logs the whole request
// at error level when its field cannot be read. Each step logs a debug banner first, and each host
// call is made only when FMZT_HOST_CALL_ALLOWED(ebufp) admits it.
constexpr const char* kSourceFile = "EventFacilitiesDll/FmEvent";

// A POID field at the top of the request; null, with the request logged at
// level 1 under `failure` and the fetch's error left in ebufp, when absent.
const pin_poid_t* requiredPoid(const pin_flist_t* in_flistp, pin_fld_num_t field, const char* failure,
                               pin_errbuf_t* ebufp) {
    // When the macro refuses the call, poid stays null and the request is logged and treated like
    // one whose field is absent.
    const auto* poid = FMZT_HOST_CALL_ALLOWED(ebufp)
                           ? static_cast<const pin_poid_t*>(pini_flist_get(in_flistp, field, 0, 0, 0, ebufp))
                           : nullptr;
    // A set error and a null result are both treated as absent; ebufp keeps whatever error the
    // fetch left.
    if (PIN_ERR_IS_ERR(ebufp) || poid == nullptr) {
        pin_log_flist(PIN_ERR_LEVEL_ERROR, failure, kSourceFile, __LINE__, in_flistp);
        return nullptr;
    }
    return poid;
}

}  // namespace

UserCheck checkUser(const std::string& zentavoId, const pin_flist_t* in_flistp, pin_errbuf_t* ebufp) {
    // Cleared first so that the PIN_ERR_IS_ERR checks below see only the errors of this step.
    PIN_ERR_CLEAR_ERR(ebufp);
    logMessage(PIN_ERR_LEVEL_DEBUG, kSourceFile, __LINE__, kPipelineMessageSize, "%s",
               "****************STEP 1*************\nThe user id.");

    const pin_poid_t* userPoid =
        requiredPoid(in_flistp, PIN_FLD_USERID,
                     "do_custom_opcode cannot retrieve the PIN_FLD_USERID in input flist", ebufp);
    if (userPoid == nullptr) {
        return UserCheck::kError;
    }
    pin_log_poid(PIN_ERR_LEVEL_DEBUG, "op_fm_zt_custom_opcode : PIN_FLD_USERID found.", kSourceFile, __LINE__,
                 userPoid);

    // zentavoId is parsed again on each call; text that does not parse gives kError, not
    // kOtherUser.
    pin_poid_t* connectorPoid =
        FMZT_HOST_CALL_ALLOWED(ebufp) ? pin_poid_from_str(zentavoId.c_str(), nullptr, ebufp) : nullptr;
    if (PIN_ERR_IS_ERR(ebufp) || connectorPoid == nullptr) {
        logMessage(PIN_ERR_LEVEL_ERROR, kSourceFile, __LINE__, kPipelineMessageSize, "%s",
                   "op_fm_zt_custom_opcode cannot convert zentavoId to Poid");
        return UserCheck::kError;
    }
    // A refused compare counts as a difference (1), so a skipped compare can never be taken for
    // the connector's user.
    const int32_t difference =
        FMZT_HOST_CALL_ALLOWED(ebufp) ? pin_poid_compare(connectorPoid, userPoid, 0, ebufp) : 1;
    // Destroyed before the result is tested, so neither return path below leaks the parsed POID.
    pin_poid_destroy(connectorPoid, nullptr);
    // An equal result with an error in ebufp does not count as the connector's user and falls
    // through to kOtherUser.
    if (difference == 0 && !PIN_ERR_IS_ERR(ebufp)) {
        logMessage(PIN_ERR_LEVEL_DEBUG, kSourceFile, __LINE__, kPipelineMessageSize, "%s",
                   "UserID is zentavo ID so event should not be generated");
        return UserCheck::kConnectorUser;
    }
    return UserCheck::kOtherUser;
}

std::optional<std::string> storableClass(const pin_flist_t* in_flistp, pin_errbuf_t* ebufp) {
    logMessage(PIN_ERR_LEVEL_DEBUG, kSourceFile, __LINE__, kPipelineMessageSize, "%s",
               "****************STEP 2*************\nGet the event.");
    const pin_poid_t* objectPoid = requiredPoid(
        in_flistp, PIN_FLD_POID, "do_custom_opcode cannot retrieve the PIN_FLD_POID in input flist", ebufp);
    if (objectPoid == nullptr) {
        return std::nullopt;
    }
    FieldList tokens(4, 255);
    // A split that overflows tokens also gives the empty class, just as a text of fewer than two
    // tokens does.
    split(tokens, poidToText(objectPoid, ebufp), ' ');
    // A POID text of fewer than two tokens names no class: the empty class,
    // which selects no rule in step 3.
    std::string objectClass = tokens.count >= 2 && !tokens.overflow ? tokens.at(1) : std::string();
    logShown(PIN_ERR_LEVEL_DEBUG, kSourceFile, __LINE__, kPipelineMessageSize,
             "do_custom_opcode : storable class of the event = |%s|\n", objectClass);
    return objectClass;
}

void selectByClass(RuleSelection& selection, const RuleTable& rules, const std::string& objectClass) {
    logMessage(PIN_ERR_LEVEL_DEBUG, kSourceFile, __LINE__, kPipelineMessageSize, "%s",
               "****************STEP 3*************\nfilter on the event name.");
    // selectRows could match the empty class against rows whose class column is empty; clearing
    // the selection afterwards keeps the empty class from selecting any rule, as storableClass
    // relies on.
    selectRows(selection, rules, kClassColumn, objectClass);
    if (objectClass.empty()) {
        std::fill(selection.begin(), selection.end(), 0);
    }
    // The dump string is only built when debug records are logged.
    if (isLogged(PIN_ERR_LEVEL_DEBUG)) {
        logMessage(PIN_ERR_LEVEL_DEBUG, kSourceFile, __LINE__, kPipelineMessageSize, "%s",
                   dumpSelection(selection, rules.rowCount()).c_str());
    }
}

}  // namespace fmzt
