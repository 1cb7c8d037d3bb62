/*
 * Checks the outcomes of BoundedCaller in one sequence. A quick call returns kDone. A call still
 * running at its deadline returns kTimedOut and goes on running. A call made while that one is
 * held returns kBusy and does not run. Once the held call ends, calls are accepted again.
 */
#include "Event/bounded_call.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace fmzt::test {
namespace {

using Clock = BoundedCaller::Clock;
using std::chrono::milliseconds;

TEST(BoundedCallerTest, TheCallerWaitsAtMostUntilTheDeadlineAndOneHeldCallBlocksTheNext) {
    BoundedCaller caller;
    std::atomic<bool> release{false};
    std::atomic<int> ran{0};
    EXPECT_EQ(caller.run([&] { ++ran; }, Clock::now() + std::chrono::seconds(10)),
              BoundedCaller::Outcome::kDone);
    EXPECT_EQ(ran, 1);

    const Clock::time_point start = Clock::now();
    EXPECT_EQ(caller.run(
                  [&] {
                      while (!release) {
                          std::this_thread::sleep_for(milliseconds(1));
                      }
                      ++ran;
                  },
                  start + milliseconds(50)),
              BoundedCaller::Outcome::kTimedOut);
    // The caller returns near the 50 ms deadline rather than waiting for the held call.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    // The held call still runs: the next one is refused, not queued.
    EXPECT_EQ(caller.run([&] { ran += 100; }, Clock::now() + std::chrono::seconds(10)),
              BoundedCaller::Outcome::kBusy);
    release = true;
    while (ran < 2) {
        std::this_thread::sleep_for(milliseconds(1));
    }
    Clock::time_point until = Clock::now() + std::chrono::seconds(10);
    BoundedCaller::Outcome outcome = BoundedCaller::Outcome::kBusy;
    // ran can reach 2 before the caller registers that the held call has ended, so kBusy is
    // retried.
    while (outcome == BoundedCaller::Outcome::kBusy && Clock::now() < until) {
        outcome = caller.run([&] { ++ran; }, until);
    }
    EXPECT_EQ(outcome, BoundedCaller::Outcome::kDone);
    // The result is 3 and not 103, because the refused call never ran.
    EXPECT_EQ(ran, 3);
}

}  // namespace
}  // namespace fmzt::test
