/*
 * Judges a failure final only when it is not a conflict and its five-character SQLSTATE starts
 * with a listed class; an empty state never is.
 */
#include "Event/failure_kind.h"

#include <array>

namespace fmzt {

bool failureWillNotPass(std::string_view sqlstate, bool conflict) {
    constexpr std::array<std::string_view, 5> kFinalClasses = {"21", "22", "23", "42", "44"};
    if (conflict || sqlstate.size() != 5) {
        return false;
    }
    for (const std::string_view finalClass : kFinalClasses) {
        if (sqlstate.starts_with(finalClass)) {
            return true;
        }
    }
    return false;
}

}  // namespace fmzt
