// The request's time for the event database: the optional key "database
// budget" of zenTavo.cnf, in milliseconds.
//
// The host calls the module for every object change and waits for its
// answer, so the budget is the most a sick database can add to one host
// call: connecting, replaying spooled events, allocating and recording,
// with their retries and pauses. What is not done by then goes to the
// spool. Pure: no I/O.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace fmzt {

inline constexpr const char* kStoreBudgetKey = "database budget";
// Well under a second of the host's time; a PostgreSQL event on a kept
// connection takes about 0.3 ms, a new connection about 10 ms.
inline constexpr std::chrono::milliseconds kStoreBudgetDefault{300};
// Below this a healthy but busy server would be taken for a sick one.
inline constexpr std::chrono::milliseconds kStoreBudgetFloor{50};
// The drivers' own fixed bounds, which the budget never exceeds.
inline constexpr std::chrono::milliseconds kStoreBudgetCeiling{15000};

struct StoreBudget {
    std::chrono::milliseconds value = kStoreBudgetDefault;
    // What was wrong with the text (empty when nothing was): not a whole
    // number of milliseconds (the default is used), or outside the floor
    // and the ceiling (the nearer of the two is used).
    std::string problem;
};

// The budget the key's value gives; nullopt or an empty value gives the
// default.
StoreBudget parseStoreBudget(const std::optional<std::string>& value);

}  // namespace fmzt
