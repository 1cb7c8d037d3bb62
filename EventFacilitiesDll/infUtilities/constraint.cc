/*
 * Judges one constraint against a request flist, either by reading the POID it names through
 * PCM_OP_READ_OBJ or by fetching a field along its compiled path and comparing it with the
 * reference. isConstraintSatisfied dispatches on the compiled form. The existence test copies the
 * POID into its own READ_OBJ request, so the input flist is not altered. The comparison fetches
 * the value with retrieveValue, then uses compareNumbers or compareStrings according to the
 * compiled kind. Host calls run only while FMZT_HOST_CALL_ALLOWED(ebufp) holds, and errors met on
 * these paths are cleared before returning.
 */
#include "infUtilities/constraint.h"

#include <cstring>
#include <memory>
#include <string>

#include "infUtilities/constraint_grammar.h"
#include "infUtilities/field_path.h"
#include "infUtilities/host_call.h"
#include "infUtilities/log_message.h"
#include "infUtilities/text.h"

namespace fmzt {
namespace {

constexpr const char* kSourceFile = "EventFacilitiesDll/infUtilities";

// Lets unique_ptr release flists; no error buffer is passed, so a release never touches the
// request's ebufp.
struct FlistRelease {
    void operator()(pin_flist_t* flistp) const { pin_flist_destroy(flistp, nullptr); }
};
using OwnedFlist = std::unique_ptr<pin_flist_t, FlistRelease>;

// A fixed detail line, carrying the line of its caller (std::source_location
// is not available with every compiler and library pair we build with).
void logDetail(const char* text, int line = __builtin_LINE()) {
    // The level is asked first, so a filtered record costs no formatting.
    if (isLogged(PIN_ERR_LEVEL_DEBUG)) {
        logMessage(PIN_ERR_LEVEL_DEBUG, kSourceFile, line, kEvaluatorMessageSize, "%s", text);
    }
}

// A detail line with one number, as logDetail.
void logNumber(const char* format, int32_t number, int line = __builtin_LINE()) {
    if (isLogged(PIN_ERR_LEVEL_DEBUG)) {
        logMessage(PIN_ERR_LEVEL_DEBUG, kSourceFile, line, kEvaluatorMessageSize, format, number);
    }
}

// A POID of the request's own, made from the text of the input flist's:
// the request releases what it holds, and the input flist must come out
// of the test as it went in. Null when there is nothing to copy or the
// copy fails (the failure stays in ebufp).
pin_poid_t* copyPoid(const pin_poid_t* poidp, pin_errbuf_t* ebufp) {
    if (poidp == nullptr) {
        return nullptr;
    }
    char text[PIN_POID_STR_SIZE] = "";
    // pin_poid_to_str takes the buffer and its size by address.
    char* textp = text;
    int32_t length = PIN_POID_STR_SIZE;
    if (FMZT_HOST_CALL_ALLOWED(ebufp)) {
        pin_poid_to_str(poidp, &textp, &length, ebufp);
    }
    // Asked again because the conversion itself may set an error; the null then makes
    // makeReadRequest skip its host calls, and the error is cleared later by isExistenceSatisfied.
    if (!FMZT_HOST_CALL_ALLOWED(ebufp)) {
        return nullptr;
    }
    // The new POID belongs to the caller, which hands it to makeReadRequest.
    return pin_poid_from_str(text, nullptr, ebufp);
}

// A READ_OBJ request for the POID, or null when it cannot be made. The
// POID is the request's once put; otherwise it is released here.
OwnedFlist makeReadRequest(pin_poid_t* poidp, pin_errbuf_t* ebufp) {
    // Stays null when creation is not allowed or fails.
    OwnedFlist request;
    if (FMZT_HOST_CALL_ALLOWED(ebufp)) {
        request.reset(pin_flist_create(ebufp));
    }
    bool taken = false;
    if (request != nullptr && FMZT_HOST_CALL_ALLOWED(ebufp)) {
        pini_flist_put(request.get(), PIN_FLD_POID, 0, 0, poidp, ebufp);
        // Ownership passes to the request only when the put succeeded.
        taken = !PIN_ERR_IS_ERR(ebufp);
    }
    // Otherwise the copy is released here, so a failed put or a missing request leaks nothing.
    if (!taken && poidp != nullptr) {
        pini_client_put_cleanup(poidp, PIN_FLD_POID, 0);
    }
    return request;
}

bool isExistenceSatisfied(const CompiledConstraint& c, pcm_context_t ctxp, const pin_flist_t* in_flistp,
                          pin_errbuf_t* ebufp) {
    logDetail("EXIST OR NOT EXIST");
    logNumber("field = %d", c.existenceField);

    const pin_poid_t* poidp = nullptr;
    if (FMZT_HOST_CALL_ALLOWED(ebufp)) {
        // The configured number becomes a POID-typed field id; the lookup is at the top level of
        // the input flist only.
        poidp = static_cast<const pin_poid_t*>(
            pini_flist_get(in_flistp, PIN_MAKE_FLD(PIN_FLDT_POID, c.existenceField), 0, 0, 0, ebufp));
    }
    // A missing field, or an error already in ebufp (the get is then skipped), is logged, cleared,
    // and the test goes on with a null POID, which copyPoid turns into no copy.
    if (PIN_ERR_IS_ERR(ebufp)) {
        logMessage(PIN_ERR_LEVEL_WARNING, kSourceFile, __LINE__, kEvaluatorMessageSize,
                   "Error : field can't be found in the in_flist");
        PIN_ERR_CLEAR_ERR(ebufp);
        poidp = nullptr;
    }

    OwnedFlist request = makeReadRequest(copyPoid(poidp, ebufp), ebufp);
    pin_flist_t* resultp = nullptr;
    if (FMZT_HOST_CALL_ALLOWED(ebufp)) {
        pcm_op(ctxp, PCM_OP_READ_OBJ, 0, request.get(), &resultp, ebufp);
    }
    // Owning the result releases the READ_OBJ output on both returns below.
    const OwnedFlist result(resultp);

    // Any failure of the copy, the request or READ_OBJ counts as not existing: "exists" then gives
    // false and "not_exists" true.
    if (PIN_ERR_IS_ERR(ebufp)) {
        PIN_ERR_CLEAR_ERR(ebufp);
        logDetail("READ_OBJ was not working properly -> not exist");
        return !c.isExistsWord;
    }
    logDetail("READ_OBJ was working properly -> exist");
    pin_log_flist(PIN_ERR_LEVEL_DEBUG, "the return flist is ", kSourceFile, __LINE__, result.get());
    // A successful read counts as existing: "exists" gives true, "not_exists" false.
    return !c.isNotExistsWord;
}

bool compareNumbers(uint32_t value, const CompiledConstraint& c) {
    const SignRow<NumberRelation>* row = c.numberSign;
    // Null means the sign is none of = < > <= >=; it is logged at error level and the comparison
    // fails.
    if (row == nullptr) {
        logShown(PIN_ERR_LEVEL_ERROR, kSourceFile, __LINE__, kEvaluatorMessageSize,
                 "ERROR in the syntaxe of the config file (comparison of numbers) : %s does not "
                 "match a key word.",
                 c.sign());
        return false;
    }
    logDetail(row->logLine);
    // Read once at compile time; both sides are unsigned, so a value of 100 satisfies ">= 100" and
    // "= 100".
    const uint32_t reference = c.numberReference;
    switch (row->relation) {
        case NumberRelation::kEqual:
            return value == reference;
        case NumberRelation::kBelow:
            return value < reference;
        case NumberRelation::kAbove:
            return value > reference;
        case NumberRelation::kBelowOrEqual:
            return value <= reference;
        case NumberRelation::kAboveOrEqual:
            return value >= reference;
    }
    // Reached only for a relation outside the enumeration.
    return false;
}

bool compareStrings(const char* value, const CompiledConstraint& c) {
    logShown(PIN_ERR_LEVEL_DEBUG, kSourceFile, __LINE__, kEvaluatorMessageSize, "value = |%s|", value);
    logShown(PIN_ERR_LEVEL_DEBUG, kSourceFile, __LINE__, kEvaluatorMessageSize, "sign = |%s|", c.sign());
    logShown(PIN_ERR_LEVEL_DEBUG, kSourceFile, __LINE__, kEvaluatorMessageSize, "reference = |%s|",
             c.reference());
    const SignRow<StringRelation>* row = c.stringSign;
    // Number signs are not text signs: "=" on a string field lands here and fails.
    if (row == nullptr) {
        logShown(PIN_ERR_LEVEL_ERROR, kSourceFile, __LINE__, kEvaluatorMessageSize,
                 "ERROR in the syntaxe of the config file (comparison of string): %s does not "
                 "match a key word.",
                 c.sign());
        return false;
    }
    logDetail(row->logLine);
    switch (row->relation) {
        case StringRelation::kEqual:
            return isEqual(value, c.reference());
        case StringRelation::kContains:
            return containsText(value, c.reference());
        case StringRelation::kDifferent:
            return !isEqual(value, c.reference());
    }
    return false;
}

bool isComparisonSatisfied(const CompiledConstraint& c, const pin_flist_t* in_flistp, pin_errbuf_t* ebufp) {
    logDetail("COMPARISON");
    logDetail("traitment of the first component");
    logNumber("type = %d", c.type);
    logShown(PIN_ERR_LEVEL_DEBUG, kSourceFile, __LINE__, kEvaluatorMessageSize, "fieldString = |%s|",
             c.pathText);

    // A field found without a value address counts as not retrieved: there
    // is nothing to compare, and the address must not be read.
    const void* valueField = nullptr;
    // Any retrieval failure, including one forced by an error already in ebufp, makes the
    // comparison false.
    if (!retrieveValue(valueField, c.path, c.type, in_flistp, ebufp) || valueField == nullptr) {
        logShown(PIN_ERR_LEVEL_DEBUG, kSourceFile, __LINE__, kEvaluatorMessageSize,
                 "isConstraintSatisfied ERREUR : The given field %s cannot be retrieved", c.target());
        return false;
    }
    if (isLogged(PIN_ERR_LEVEL_DEBUG)) {
        logMessage(PIN_ERR_LEVEL_DEBUG, kSourceFile, __LINE__, kEvaluatorMessageSize,
                   "ATTENTION : valueField = |%s|", shownInLog(valueText(valueField, c.type)).c_str());
    }

    switch (c.kind) {
        case ComparisonKind::kNumber: {
            uint32_t value = 0;
            // memcpy reads the field's first 4 bytes without relying on their alignment; type 3
            // (enum) is compared as unsigned like type 2.
            std::memcpy(&value, valueField, sizeof value);
            return compareNumbers(value, c);
        }
        case ComparisonKind::kString:
            // The value address is read as a NUL-terminated text.
            return compareStrings(static_cast<const char*>(valueField), c);
        // Any other type code leaves the switch and ends in the warning below.
        case ComparisonKind::kNotExamined:
            break;
    }
    logDetail("isConstraintSatisfied WARNING : type no examined");
    return false;
}

}  // namespace

bool isConstraintSatisfied(std::string_view constraint, pcm_context_t ctxp, const pin_flist_t* in_flistp,
                           pin_errbuf_t* ebufp) {
    // Compiles the text on every call; the compiled overload avoids that for constraints judged
    // repeatedly.
    return isConstraintSatisfied(compileConstraint(constraint), ctxp, in_flistp, ebufp);
}

bool isConstraintSatisfied(const CompiledConstraint& constraint, pcm_context_t ctxp,
                           const pin_flist_t* in_flistp, pin_errbuf_t* ebufp) {
    logDetail("isConstraintSatisfied : start");
    logShown(PIN_ERR_LEVEL_DEBUG, kSourceFile, __LINE__, kEvaluatorMessageSize, "constraint = |%s|",
             constraint.text);
    logNumber("nb_components = %d", constraint.components.count);
    if (isLogged(PIN_ERR_LEVEL_DEBUG)) {
        logMessage(PIN_ERR_LEVEL_DEBUG, kSourceFile, __LINE__, kEvaluatorMessageSize, "%s",
                   dumpList(constraint.components).c_str());
    }

    switch (constraint.form) {
        case ConstraintForm::kExistence:
            return isExistenceSatisfied(constraint, ctxp, in_flistp, ebufp);
        case ConstraintForm::kComparison:
            return isComparisonSatisfied(constraint, in_flistp, ebufp);
        case ConstraintForm::kNeverSatisfied:
            // Set for a wrong component count or an overflowing constraint.
            break;
    }
    return false;
}

}  // namespace fmzt
