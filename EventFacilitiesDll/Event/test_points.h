// Test-only points in the delivery path where a test may act at an exact
// moment: take a row as the connector would, or kill the process. Compiled
// in with FMZT_TEST_HOOKS; without it FMZT_TEST_POINT expands to nothing.
#pragma once

#ifdef FMZT_TEST_HOOKS

#include <functional>

namespace fmzt {

enum class TestPoint {
    kBeforeMergeUpdate,     // a pending duplicate was found; its update is next
    kBeforeSpoolInsert,     // a spooled event's identifier is kept; its insert is next
    kAfterSpoolInsert,      // a spooled event is in the table; its spool row is still there
    kAfterSpoolRowRemoved,  // a replayed event left the spool
    kCount
};

// Runs action every time the point is reached, until cleared with an empty
// action. Process-wide.
void onTestPoint(TestPoint point, std::function<void()> action);
void reachTestPoint(TestPoint point);

}  // namespace fmzt

#define FMZT_TEST_POINT(point) ::fmzt::reachTestPoint(::fmzt::TestPoint::point)

#else

#define FMZT_TEST_POINT(point) static_cast<void>(0)

#endif
