// The circuit breaker of each data source: after a request found the event
// database unreachable (no connection, a lost one, or no answer within the
// request's time), the requests that follow do not touch the network for a
// back-off window; their events go straight to the spool. After the window
// the requests probe, within their own time: the first whose work the
// database carries out closes the breaker, one that finds it unreachable
// opens it again for twice the window, up to kMaxWindow. A request that
// asked nothing of the database (no event, or its event queued behind
// spooled ones) leaves the probe to the next.
//
// Each process learns alone: a process pays at most one request's time per
// window to find out, and nothing is written for it on the requests' path.
#pragma once

#include <chrono>
#include <string>

namespace fmzt {

class CircuitBreaker {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kFirstWindow = std::chrono::seconds(1);
    static constexpr Clock::duration kMaxWindow = std::chrono::seconds(30);

    // What a request allowed to use the data source met there.
    enum class Outcome {
        kUnreachable,   // no connection, a lost one, or no answer in time
        kAnswered,      // an operation was carried out
        kNothingAsked,  // neither: it asked nothing, or was refused otherwise
    };

    enum class Change {
        kNone,
        kOpened,    // the data source was found unreachable
        kReopened,  // a probe failed
        kClosed,    // a probe succeeded
    };

    // Whether a request may use the data source now: always while closed;
    // while open, once the window has passed (that request probes).
    bool allowsAttempt(Clock::time_point now);
    // The outcome of a request that was allowed.
    Change recordOutcome(Outcome outcome, Clock::time_point now);

    Clock::duration window() const { return window_; }
    // Since the breaker opened.
    Clock::duration awayFor(Clock::time_point now) const { return now - openedAt_; }
    // Probes made since the breaker opened.
    int probes() const { return probes_; }

private:
    enum class State { kClosed, kOpen, kProbing };
    State state_ = State::kClosed;
    Clock::duration window_ = kFirstWindow;
    Clock::time_point openedAt_{};
    Clock::time_point openUntil_{};
    int probes_ = 0;
};

// One request's turn at a data source under the process's breaker for it:
// asks at the start whether the request may use the store, and at the end
// (destructor) records what the store met and writes the breaker's
// changes to the log: level 1 when it opens and when it closes (with how
// long the data source was away), level 2 when a probe fails. Nothing
// else is logged while it is open.
class BreakerTurn {
public:
    BreakerTurn(const std::string& dataSource, bool spoolOn);
    ~BreakerTurn();
    BreakerTurn(const BreakerTurn&) = delete;
    BreakerTurn& operator=(const BreakerTurn&) = delete;

    bool mayUseStore() const { return allowed_; }

private:
    CircuitBreaker& breaker_;
    std::string dataSource_;
    bool spoolOn_;
    bool allowed_;
};

// Closes every breaker of the process, as if each window had passed and
// its probe had got through, for tests about what a request does after a
// failure rather than about the window. The reliability tests use it in
// every build, the default one without the store's fault switch included.
void closeCircuitBreakersForTests();

}  // namespace fmzt
