#include "infUtilities/field_path.h"

#include <cstring>

#include "infUtilities/host_call.h"
#include "infUtilities/log_message.h"
#include "infUtilities/text.h"

namespace fmzt {
namespace {

constexpr const char* kSourceFile = "EventFacilitiesDll/infUtilities";

// One lookup of the walk. A lookup that the error buffer forbids, or one
// in no flist (after a failed step), fails like a missing field; the host
// is not asked about a null flist, so the outcome never depends on how the
// host treats one. The buffer is clear afterwards either way.
bool lookUp(void*& value, const pin_flist_t* flistp, pin_fld_num_t field, int32_t elementId,
            pin_errbuf_t* ebufp) {
    value = nullptr;
    if (flistp != nullptr && FMZT_HOST_CALL_ALLOWED(ebufp)) {
        value = pini_flist_get(flistp, field, elementId, 0, 0, ebufp);
        if (!PIN_ERR_IS_ERR(ebufp)) {
            return true;
        }
        value = nullptr;
    }
    PIN_ERR_CLEAR_ERR(ebufp);
    return false;
}

void logLevelStart(const std::string& path, const pin_flist_t* flistp) {
    if (!isLogged(PIN_ERR_LEVEL_DEBUG)) {
        return;
    }
    logMessage(PIN_ERR_LEVEL_DEBUG, kSourceFile, __LINE__, kEvaluatorMessageSize, "retrieve value : start");
    logShown(PIN_ERR_LEVEL_DEBUG, kSourceFile, __LINE__, kEvaluatorMessageSize, "fieldString = |%s|\n", path);
    pin_log_flist(PIN_ERR_LEVEL_DEBUG, "in_flistp = ", kSourceFile, __LINE__, flistp);
}

// The element or substructure that one step of the path names, or null
// when it cannot be fetched.
const pin_flist_t* enterStep(const PathStep& step, const pin_flist_t* flistp, pin_errbuf_t* ebufp) {
    void* element = nullptr;
    if (!lookUp(element, flistp, PIN_MAKE_FLD(PIN_FLDT_ARRAY, step.arrayField), step.elementId, ebufp)) {
        logMessage(PIN_ERR_LEVEL_ERROR, kSourceFile, __LINE__, kEvaluatorMessageSize, "%s",
                   step.substructure ? "retrieveValue : ERROR with PIN_FLIST_SUBSTR_GET"
                                     : "retrieveValue : ERROR with PIN_FLIST_ELEM_GET");
    }
    return static_cast<const pin_flist_t*>(element);
}

}  // namespace

bool retrieveValue(const void*& valueField, std::string_view fieldString, int32_t type,
                   const pin_flist_t* in_flistp, pin_errbuf_t* ebufp) {
    return retrieveValue(valueField, compileFieldPath(fieldString), type, in_flistp, ebufp);
}

bool retrieveValue(const void*& valueField, const FieldPath& path, int32_t type, const pin_flist_t* in_flistp,
                   pin_errbuf_t* ebufp) {
    // Walked level by level rather than recursively, so that the depth of
    // a path never costs stack.
    const pin_flist_t* flistp = in_flistp;
    for (const PathStep& step : path.steps) {
        logLevelStart(step.path, flistp);
        flistp = enterStep(step, flistp, ebufp);
    }
    logLevelStart(path.finalPath, flistp);

    // The level is asked first on this path, which runs for every
    // comparison of every request: a filtered record then costs no call.
    const bool detail = isLogged(PIN_ERR_LEVEL_DEBUG);
    if (detail) {
        logMessage(PIN_ERR_LEVEL_DEBUG, kSourceFile, __LINE__, kEvaluatorMessageSize, "field = %d",
                   path.field);
        logMessage(PIN_ERR_LEVEL_DEBUG, kSourceFile, __LINE__, kEvaluatorMessageSize, "type = %d", type);
    }
    void* value = nullptr;
    const bool found = lookUp(value, flistp, PIN_MAKE_FLD(type, path.field), 0, ebufp);
    valueField = value;
    if (!found) {
        logMessage(PIN_ERR_LEVEL_DEBUG, kSourceFile, __LINE__, kEvaluatorMessageSize,
                   "field %d can't be found in the in_flist", path.field);
        return false;
    }
    if (detail) {
        logMessage(PIN_ERR_LEVEL_DEBUG, kSourceFile, __LINE__, kEvaluatorMessageSize, "valueField = |%s|",
                   shownInLog(valueText(valueField, type)).c_str());
    }
    return true;
}

std::string valueText(const void* valueField, int32_t type) {
    if (valueField == nullptr) {
        return "(no value)";
    }
    int32_t number = 0;
    switch (type) {
        case PIN_FLDT_STR:
            return static_cast<const char*>(valueField);
        case PIN_FLDT_INT:
            std::memcpy(&number, valueField, sizeof number);
            return std::to_string(number);
        case PIN_FLDT_UINT:
        case PIN_FLDT_ENUM:
            std::memcpy(&number, valueField, sizeof number);
            return std::to_string(static_cast<uint32_t>(number));
        default:
            return "(value of type " + std::to_string(type) + ")";
    }
}

}  // namespace fmzt
