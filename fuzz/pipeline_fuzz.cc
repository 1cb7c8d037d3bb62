// The detection pipeline from step 1 to the event of step 6, without the
// database: any rule table against any request.
//
// Input: the connector's user (the "zentavo id" of the configuration), a
// line "%%", the contents of event_code.txt, a line "%%", the request in
// the flist text form, then further objects for the store, each after a
// line "%%". The request itself is in the store too. A request text that is
// no flist is not a request the host could make, and is skipped.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "FmEvent/rule_table.h"
#include "FmEvent/steps.h"
#include "fuzz_support.h"

namespace {

using fmzt::RuleSelection;
using fmzt::RuleTable;
using fmzt::fuzz::require;

// The rules as the module loads them: event_code.txt in the working
// directory, here the scratch directory for the time of the load (the
// fuzzer's own files stay where it was started).
std::shared_ptr<const RuleTable> loadRules(const std::string& contents) {
    const std::filesystem::path& directory = fmzt::fuzz::scratchDirectory();
    fmzt::fuzz::writeFile(directory / fmzt::kRuleFileName, contents);
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(directory);
    std::shared_ptr<const RuleTable> rules = fmzt::loadRuleTable();
    std::filesystem::current_path(previous);
    return rules;
}

// Steps after the class only clear flags, never set them.
bool narrowed(const RuleSelection& after, const RuleSelection& before) {
    for (std::size_t i = 0; i < after.size(); ++i) {
        if (after[i] != 0 && (i >= before.size() || before[i] == 0)) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace fmzt::fuzz;
    logEverythingNowhere();
    std::vector<std::string> parts = cutParts(data, size, 8);
    parts.resize(std::max<std::size_t>(parts.size(), 3));
    const OwnedFlist request = parseFlist(parts[2]);
    if (request == nullptr) {
        return 0;
    }
    const std::string before = flistText(request.get());
    ObjectStore store({parts.begin() + 3, parts.end()});
    store.add(request.get());
    const std::shared_ptr<const RuleTable> kept = loadRules(parts[1]);
    const RuleTable& rules = *kept;

    pin_errbuf_t ebuf{};
    if (fmzt::checkUser(parts[0], request.get(), &ebuf) != fmzt::UserCheck::kOtherUser) {
        return 0;
    }
    const std::optional<std::string> objectClass = fmzt::storableClass(request.get(), &ebuf);
    if (!objectClass) {
        require(PIN_ERR_IS_ERR(&ebuf), "a request without a class leaves the fetch's error");
        return 0;
    }
    RuleSelection selection(fmzt::kRuleSelectionSize, 0);
    fmzt::selectByClass(selection, rules, *objectClass);
    const RuleSelection byClass = selection;
    fmzt::determineAction(selection, rules, request.get(), &ebuf);
    require(narrowed(selection, byClass), "step 4 only deselects");
    const RuleSelection byAction = selection;
    fmzt::filterOnConstraints(selection, rules, store.context(), request.get(), &ebuf);
    require(narrowed(selection, byAction), "step 5 only deselects");

    const std::optional<int32_t> rule = fmzt::firstSelectedRule(selection, rules);
    if (rule) {
        require(*rule >= 0 && *rule < rules.rowCount(), "the rule chosen is one of the table");
        const std::optional<fmzt::Event> event = fmzt::buildEvent(rules, *rule, request.get(), &ebuf);
        require(!event || event->rule == *rule, "the event is the chosen rule's");
    }
    require(flistText(request.get()) == before, "the request comes out as it went in");
    return 0;
}
