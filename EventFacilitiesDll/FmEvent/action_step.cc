// Step 4: the kind of change (create, update, delete) told from the number
// of elements of each rule's array field.
#include <optional>

#include "FmEvent/steps.h"
#include "infUtilities/host_call.h"
#include "infUtilities/log_message.h"
#include "infUtilities/text.h"

namespace fmzt {
namespace {

constexpr const char* kSourceFile = "EventFacilitiesDll/FmEvent";
constexpr pin_fld_num_t kElementIdField = PIN_MAKE_FLD(PIN_FLDT_INT, 65);

// The one element of the array, fetched by element id 1 and then 0.
const pin_flist_t* singleElement(const pin_flist_t* in_flistp, pin_fld_num_t arrayField,
                                 pin_errbuf_t* ebufp) {
    // Element id 1 is tried before 0; each failed try is logged and its error cleared, so the
    // caller never gets a set errbuf back from here.
    for (const int32_t elementId : {1, 0}) {
        // When FMZT_HOST_CALL_ALLOWED is false, no call is made and the element counts as not
        // found.
        const auto* element = FMZT_HOST_CALL_ALLOWED(ebufp)
                                  ? static_cast<const pin_flist_t*>(
                                        pini_flist_get(in_flistp, arrayField, elementId, 0, 0, ebufp))
                                  : nullptr;
        if (!PIN_ERR_IS_ERR(ebufp) && element != nullptr) {
            return element;
        }
        logMessage(PIN_ERR_LEVEL_ERROR, kSourceFile, __LINE__, kPipelineMessageSize, "%s",
                   elementId == 1 ? "small error (bad element id in step4 (case 1): PIN_FLIST_ELEM_GET_NEXT"
                                  : "BIG ERROR (bad element id in step4 (case 1): PIN_FLIST_ELEM_GET_NEXT");
        PIN_ERR_CLEAR_ERR(ebufp);
    }
    return nullptr;
}

// "D" or "C" for an array of one element, decided by its field 65. A rule
// whose element or field 65 cannot be fetched has nothing to decide by: it
// gets no letter and is deselected, as an unknown change must not fire.
std::optional<const char*> createOrDelete(const pin_flist_t* in_flistp, pin_fld_num_t arrayField,
                                          pin_errbuf_t* ebufp) {
    const pin_flist_t* element = singleElement(in_flistp, arrayField, ebufp);
    const auto* elementId =
        FMZT_HOST_CALL_ALLOWED(ebufp)
            ? static_cast<const int32_t*>(pini_flist_get(element, kElementIdField, 0, 0, 0, ebufp))
            : nullptr;
    // Either a failed fetch or a missing field ends with no letter; the error is cleared so the
    // next rule starts clean.
    if (PIN_ERR_IS_ERR(ebufp) || elementId == nullptr) {
        logMessage(PIN_ERR_LEVEL_ERROR, kSourceFile, __LINE__, kPipelineMessageSize, "%s",
                   "ERROR in step4 (case 1): PIN_FLIST_FLD_GET");
        PIN_ERR_CLEAR_ERR(ebufp);
        return std::nullopt;
    }
    logMessage(PIN_ERR_LEVEL_DEBUG, kSourceFile, __LINE__, kPipelineMessageSize,
               "The value of element id is %d", *elementId);
    // Only a strictly positive id means delete; 0 and negatives (e.g. -3) take the create branch
    // below.
    if (*elementId > 0) {
        logMessage(PIN_ERR_LEVEL_DEBUG, kSourceFile, __LINE__, kPipelineMessageSize, "%s",
                   "element id >= 0, so it is a DELETE");
        return kDeleteLetter;
    }
    logMessage(PIN_ERR_LEVEL_ERROR, kSourceFile, __LINE__, kPipelineMessageSize, "%s",
               "element id <= 0, so it is a CREATE");
    return kCreateLetter;
}

// Whether rule i stays selected.
bool actionMatches(const RuleTable& rules, int32_t i, const pin_flist_t* in_flistp, pin_errbuf_t* ebufp) {
    const TextTable::Row& rule = rules.rows[static_cast<std::size_t>(i)];
    // The rule's compiled array field number becomes an array field id, and its element count in
    // in_flistp tells the kind of change.
    const int32_t field = rules.compiledRule(i).arrayField;
    logMessage(PIN_ERR_LEVEL_DEBUG, kSourceFile, __LINE__, kPipelineMessageSize, "field = %d", field);
    const pin_fld_num_t arrayField = PIN_MAKE_FLD(PIN_FLDT_ARRAY, field);
    logMessage(PIN_ERR_LEVEL_DEBUG, kSourceFile, __LINE__, kPipelineMessageSize,
               "PIN_MAKE_FLD(PIN_FLDT_ARRAY, field) = %d", arrayField);

    // With the host call not allowed, the count is 0 and the rule is deselected below.
    const int32_t count =
        FMZT_HOST_CALL_ALLOWED(ebufp) ? pin_flist_elem_count(in_flistp, arrayField, ebufp) : 0;
    logMessage(PIN_ERR_LEVEL_DEBUG, kSourceFile, __LINE__, kPipelineMessageSize, "1- line %d : count is %d",
               i, count);
    // A count error is only logged and cleared; the switch below still decides from count.
    if (PIN_ERR_IS_ERR(ebufp)) {
        logMessage(PIN_ERR_LEVEL_DEBUG, kSourceFile, __LINE__, kPipelineMessageSize,
                   "do_custom_opcode error: array of code %d not Present", arrayField);
        PIN_ERR_CLEAR_ERR(ebufp);
    }

    // Left empty when a one-element array gives no letter, which deselects the rule at the end.
    std::optional<const char*> letter;
    switch (count) {
        // No element of the rule's array: the input does not touch what the rule watches, so it
        // drops.
        case 0:
            return false;
        case 1:
            letter = createOrDelete(in_flistp, arrayField, ebufp);
            break;
        // Two elements are always read as an update, without looking at their ids.
        case 2:
            logMessage(PIN_ERR_LEVEL_DEBUG, kSourceFile, __LINE__, kPipelineMessageSize, "%s",
                       "do_custom_opcode Action is UPDATE");
            letter = kUpdateLetter;
            break;
        // Any other count, e.g. 3, keeps the rule selected without comparing its action cell.
        default:
            logMessage(PIN_ERR_LEVEL_ERROR, kSourceFile, __LINE__, kPipelineMessageSize,
                       "ERROR for the line i = %d !!! count is not 0, 1 or 2, count = %d", i, count);
            return true;
    }
    // E.g. a count of 2 keeps the rule only when its action cell equals kUpdateLetter.
    return letter && isEqual(rule.cell(kActionColumn), *letter);
}

}  // namespace

// Narrows selection in place, only ever clearing entries: each rule still selected is checked
// against the change in_flistp shows for it.
void determineAction(RuleSelection& selection, const RuleTable& rules, const pin_flist_t* in_flistp,
                     pin_errbuf_t* ebufp) {
    logMessage(PIN_ERR_LEVEL_DEBUG, kSourceFile, __LINE__, kPipelineMessageSize, "%s",
               "****************STEP 4*************\nAction determination (CUD).");
    // Rules already deselected by earlier steps are skipped and never re-selected here.
    for (int32_t i = 0; i < rules.rowCount(); ++i) {
        if (isSelected(selection, i) && !actionMatches(rules, i, in_flistp, ebufp)) {
            selection[static_cast<std::size_t>(i)] = 0;
        }
    }
    // The selection dump is built only when debug records are written.
    if (isLogged(PIN_ERR_LEVEL_DEBUG)) {
        logMessage(PIN_ERR_LEVEL_DEBUG, kSourceFile, __LINE__, kPipelineMessageSize, "%s",
                   dumpSelection(selection, rules.rowCount()).c_str());
    }
}

}  // namespace fmzt
