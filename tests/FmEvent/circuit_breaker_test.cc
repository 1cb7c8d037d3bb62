/*
 * Tests CircuitBreaker and parseStoreBudget. For the breaker, recordOutcome reports each state
 * change and allowsAttempt gates access at explicit time points. Time starts at the clock's epoch
 * and is advanced by hand, so window edges are checked to the millisecond without waiting. For the
 * budget, a table maps the key's text, or its absence, to the value used and whether a problem is
 * reported.
 */
#include "FmEvent/circuit_breaker.h"

#include <gtest/gtest.h>

#include "FmEvent/store_budget.h"

namespace fmzt::test {
namespace {

using Breaker = CircuitBreaker;
using Change = CircuitBreaker::Change;
using Outcome = CircuitBreaker::Outcome;
using std::chrono::seconds;

TEST(CircuitBreakerTest, OpensOnUnreachableProbesAfterTheWindowAndClosesOnSuccess) {
    Breaker breaker;
    // A value-initialised time point is the clock's epoch; all times below are offsets from it.
    const Breaker::Clock::time_point t0{};
    EXPECT_TRUE(breaker.allowsAttempt(t0));
    // Answered and NothingAsked leave a closed breaker closed; a single Unreachable is enough to
    // open it.
    EXPECT_EQ(breaker.recordOutcome(Outcome::kAnswered, t0), Change::kNone);
    EXPECT_EQ(breaker.recordOutcome(Outcome::kNothingAsked, t0), Change::kNone);
    EXPECT_EQ(breaker.recordOutcome(Outcome::kUnreachable, t0), Change::kOpened);
    // Inside the window nothing may touch the data source.
    EXPECT_FALSE(breaker.allowsAttempt(t0 + Breaker::kFirstWindow - std::chrono::milliseconds(1)));
    // After it, the requests probe; one that asked nothing of the database
    // (a request without event, or its event queued behind spooled ones)
    // leaves the probe to the next.
    const auto probeTime = t0 + Breaker::kFirstWindow;
    EXPECT_TRUE(breaker.allowsAttempt(probeTime));
    // NothingAsked during the probe phase changes nothing and is not counted, so probes() ends at
    // 1 after the answered probe.
    EXPECT_EQ(breaker.recordOutcome(Outcome::kNothingAsked, probeTime), Change::kNone);
    EXPECT_TRUE(breaker.allowsAttempt(probeTime + seconds(1)));
    EXPECT_EQ(breaker.recordOutcome(Outcome::kAnswered, probeTime + seconds(2)), Change::kClosed);
    EXPECT_EQ(breaker.probes(), 1);
    // Measured from the opening at t0, not from the first probe: kFirstWindow plus the 2 s taken
    // to get an answer.
    EXPECT_EQ(breaker.awayFor(probeTime + seconds(2)), Breaker::kFirstWindow + seconds(2));
    EXPECT_TRUE(breaker.allowsAttempt(probeTime + seconds(2)));
}

TEST(CircuitBreakerTest, EachFailedProbeDoublesTheWindowUpToTheMaximum) {
    Breaker breaker;
    Breaker::Clock::time_point now{};
    ASSERT_EQ(breaker.recordOutcome(Outcome::kUnreachable, now), Change::kOpened);
    Breaker::Clock::duration expected = Breaker::kFirstWindow;
    for (int probe = 1; probe <= 10; ++probe) {
        EXPECT_FALSE(breaker.allowsAttempt(now + expected - std::chrono::milliseconds(1))) << probe;
        now += expected;
        ASSERT_TRUE(breaker.allowsAttempt(now)) << probe;
        EXPECT_EQ(breaker.recordOutcome(Outcome::kUnreachable, now), Change::kReopened) << probe;
        // The doubling is capped. After ten failed probes the window has reached kMaxWindow, as
        // asserted below, which holds only if the maximum is at most 1024 times the first window.
        expected = std::min(expected * 2, Breaker::kMaxWindow);
        EXPECT_EQ(breaker.window(), expected) << probe;
    }
    EXPECT_EQ(breaker.window(), Breaker::kMaxWindow);
    // Back after a success, a new outage starts from the first window.
    now += expected;
    ASSERT_TRUE(breaker.allowsAttempt(now));
    ASSERT_EQ(breaker.recordOutcome(Outcome::kAnswered, now), Change::kClosed);
    ASSERT_EQ(breaker.recordOutcome(Outcome::kUnreachable, now), Change::kOpened);
    EXPECT_EQ(breaker.window(), Breaker::kFirstWindow);
}

TEST(StoreBudgetTest, TheKeysValueGivesTheBudgetOrSaysWhatIsWrongAndWhatIsUsed) {
    using std::chrono::milliseconds;
    struct Case {
        std::optional<std::string> value;
        milliseconds budget;
        bool problem;
    };
    // Absent or blank keys give the default without a problem, and surrounding blanks are ignored.
    // The bounds themselves ("50", "15000") are accepted. Numbers outside the bounds, including
    // one too large to convert, are clamped with a problem. Anything other than plain digits (a
    // fraction, a unit, a sign, an inner blank) falls back to the default with a problem.
    const Case cases[] = {
        {std::nullopt, kStoreBudgetDefault, false},
        {"", kStoreBudgetDefault, false},
        {"  ", kStoreBudgetDefault, false},
        {"250", milliseconds(250), false},
        {" 1000 ", milliseconds(1000), false},
        {"50", kStoreBudgetFloor, false},
        {"15000", kStoreBudgetCeiling, false},
        {"10", kStoreBudgetFloor, true},
        {"0", kStoreBudgetFloor, true},
        {"15001", kStoreBudgetCeiling, true},
        {"99999999999999999999999", kStoreBudgetCeiling, true},
        {"0.5", kStoreBudgetDefault, true},
        {"300ms", kStoreBudgetDefault, true},
        {"-100", kStoreBudgetDefault, true},
        {"1 s", kStoreBudgetDefault, true},
    };
    for (const Case& c : cases) {
        const std::string shown = c.value.value_or("(no key)");
        const StoreBudget budget = parseStoreBudget(c.value);
        EXPECT_EQ(budget.value, c.budget) << shown;
        EXPECT_EQ(!budget.problem.empty(), c.problem) << shown << ": " << budget.problem;
    }
}

}  // namespace
}  // namespace fmzt::test
