// One constraint judged against a request, as step 5 judges it: the field
// paths walked by retrieveValue, the existence tests read through pcm_op.
// The form compiled once gives the result a fresh parse of the text gives,
// however often it is judged.
//
// Input: the constraint, a line "%%", the request in the flist text form,
// then further objects for the store, each after a line "%%". The request
// itself is in the store too, so "16 exists" can hold. A request text that
// is no flist is judged as the empty flist.
#include <algorithm>
#include <string>

#include "fuzz_support.h"
#include "infUtilities/constraint.h"
#include "infUtilities/field_path.h"

namespace {

using fmzt::fuzz::require;

// The constraint's own path, walked under every type code the rules name:
// a value found must be shown without reading beyond it.
void walkPath(const std::string& constraint, const pin_flist_t* in_flistp) {
    const std::string path = constraint.substr(0, constraint.find_first_of(" ;"));
    for (const int32_t type :
         {PIN_FLDT_INT, PIN_FLDT_UINT, PIN_FLDT_ENUM, PIN_FLDT_STR, PIN_FLDT_POID, PIN_FLDT_ARRAY}) {
        pin_errbuf_t ebuf{};
        const void* value = reinterpret_cast<const void*>(&ebuf);  // must be overwritten
        const bool found = fmzt::retrieveValue(value, path, type, in_flistp, &ebuf);
        require(!PIN_ERR_IS_ERR(&ebuf), "retrieveValue leaves the buffer clear");
        require(found || value == nullptr, "a field not found gives no value");
        fmzt::valueText(value, type);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace fmzt::fuzz;
    logEverythingNowhere();
    std::vector<std::string> parts = cutParts(data, size, 8);
    parts.resize(std::max<std::size_t>(parts.size(), 2));
    const std::string& constraint = parts[0];
    OwnedFlist request = parseFlist(parts[1]);
    if (request == nullptr) {
        request = parseFlist("");
    }
    ObjectStore store({parts.begin() + 2, parts.end()});
    store.add(request.get());
    const std::string before = flistText(request.get());

    pin_errbuf_t ebuf{};
    const fmzt::CompiledConstraint compiled = fmzt::compileConstraint(constraint);
    const bool holds = fmzt::isConstraintSatisfied(compiled, store.context(), request.get(), &ebuf);
    require(!PIN_ERR_IS_ERR(&ebuf), "a constraint leaves no error of its own");
    require(fmzt::isConstraintSatisfied(constraint, store.context(), request.get(), &ebuf) == holds,
            "a fresh parse judges as the compiled form");
    require(fmzt::isConstraintSatisfied(compiled, store.context(), request.get(), &ebuf) == holds,
            "the compiled form judges alike every time");

    // With an error already there, an existence test counts its field as
    // missing and a comparison fails; the evaluation never crashes on it.
    pin_set_err(&ebuf, PIN_ERRLOC_FM, PIN_ERRCLASS_SYSTEM_DETERMINATE, PIN_ERR_NOT_FOUND, 0, 0, 0);
    fmzt::isConstraintSatisfied(constraint, store.context(), request.get(), &ebuf);

    walkPath(constraint, request.get());
    require(flistText(request.get()) == before, "the request comes out as it went in");
    return 0;
}
