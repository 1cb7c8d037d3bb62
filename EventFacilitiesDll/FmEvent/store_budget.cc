/*
 * Turns the text of the "database budget" key into a StoreBudget: the text is trimmed, checked
 * digit by digit, then clamped between floor and ceiling, with a problem text for each case that
 * is not a plain in-range value.
 */
#include "FmEvent/store_budget.h"

#include <algorithm>

#include "infUtilities/text.h"

namespace fmzt {

StoreBudget parseStoreBudget(const std::optional<std::string>& value) {
    StoreBudget budget;
    std::string text = value.value_or("");
    trim(text);
    if (text.empty()) {
        return budget;
    }
    // Any sign, inner space or decimal point fails here; for example "-5" or "1.5" keeps the 300
    // ms default.
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        budget.problem = "\"" + text + "\" is not a whole number of milliseconds; " +
                         std::to_string(kStoreBudgetDefault.count()) + " ms are used";
        return budget;
    }
    // More digits than the ceiling has are above it, whatever they say.
    const std::string ceiling = std::to_string(kStoreBudgetCeiling.count());
    // Comparing digit counts first keeps std::stoll from overflowing: "99999999999999999999" has
    // more than the 5 digits of 15000, so it becomes 15001 and is clamped to the ceiling.
    const long long ms = text.size() > ceiling.size() ? kStoreBudgetCeiling.count() + 1 : std::stoll(text);
    if (ms < kStoreBudgetFloor.count()) {
        budget.value = kStoreBudgetFloor;
        budget.problem =
            text + " ms is below the floor; " + std::to_string(kStoreBudgetFloor.count()) + " ms are used";
    } else if (ms > kStoreBudgetCeiling.count()) {
        budget.value = kStoreBudgetCeiling;
        budget.problem = text + " ms is above the ceiling; " + ceiling + " ms are used";
    } else {
        budget.value = std::chrono::milliseconds(ms);
    }
    return budget;
}

}  // namespace fmzt
