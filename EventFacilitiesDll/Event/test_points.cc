/*
 * Keeps one action per test point in a mutex-guarded, process-wide table; reaching a point runs
 * its action if one is set.
 */
#include "Event/test_points.h"

#ifdef FMZT_TEST_HOOKS

#include <array>
#include <mutex>

namespace fmzt {
namespace {

std::mutex actionsMutex;
std::array<std::function<void()>, static_cast<std::size_t>(TestPoint::kCount)> actions;

}  // namespace

void onTestPoint(TestPoint point, std::function<void()> action) {
    const std::lock_guard<std::mutex> hold(actionsMutex);
    actions[static_cast<std::size_t>(point)] = std::move(action);
}

void reachTestPoint(TestPoint point) {
    std::function<void()> action;
    {
        const std::lock_guard<std::mutex> hold(actionsMutex);
        // The action is copied out and run after the lock is released, so it may call onTestPoint
        // itself without deadlocking.
        action = actions[static_cast<std::size_t>(point)];
    }
    if (action) {
        action();
    }
}

}  // namespace fmzt

#endif
