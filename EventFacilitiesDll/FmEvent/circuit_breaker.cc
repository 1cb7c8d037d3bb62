/*
 * Keeps one circuit breaker per data source name in a process-wide map and drives it through one
 * BreakerTurn per request. Constructing a turn asks the breaker whether to try, turning an open
 * breaker whose window has passed into probing; destroying it reads from the EventStore whether
 * the store met an unreachable server or got an answer, and records that outcome. A first
 * unreachable outcome opens the breaker for kFirstWindow, each failed probe doubles the window up
 * to kMaxWindow, and an answered probe closes it. Each such change is logged once.
 */
#include "FmEvent/circuit_breaker.h"

#include <algorithm>
#include <map>

#include "Event/event_store.h"
#include "infUtilities/log_message.h"
#include "pcm.h"

namespace fmzt {
namespace {

constexpr const char* kSourceFile = "EventFacilitiesDll/FmEvent";

// Built on first use; operator[] in breakerOf adds a default breaker for a data source not yet
// seen.
std::map<std::string, CircuitBreaker>& breakers() {
    static std::map<std::string, CircuitBreaker> all;
    return all;
}

CircuitBreaker& breakerOf(const std::string& dataSource) {
    return breakers()[dataSource];
}

long long millisecondsOf(CircuitBreaker::Clock::duration d) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

// The probing state lets attempts through until a probe records an outcome that reopens or closes
// the breaker.
bool CircuitBreaker::allowsAttempt(Clock::time_point now) {
    if (state_ == State::kOpen && now >= openUntil_) {
        state_ = State::kProbing;
    }
    return state_ != State::kOpen;
}

CircuitBreaker::Change CircuitBreaker::recordOutcome(Outcome outcome, Clock::time_point now) {
    switch (state_) {
        case State::kClosed:
            if (outcome != Outcome::kUnreachable) {
                return Change::kNone;
            }
            state_ = State::kOpen;
            window_ = kFirstWindow;
            openedAt_ = now;
            openUntil_ = now + window_;
            // probes_ restarts for the new outage; closing keeps it, so the log can name the probe
            // that succeeded.
            probes_ = 0;
            return Change::kOpened;
        case State::kProbing:
            // A probe turn that asked the store nothing proves nothing: the breaker stays probing
            // and no probe is counted.
            if (outcome == Outcome::kNothingAsked) {
                return Change::kNone;
            }
            ++probes_;
            if (outcome == Outcome::kAnswered) {
                state_ = State::kClosed;
                return Change::kClosed;
            }
            state_ = State::kOpen;
            // Failed probes give windows w, 2w, 4w and so on until kMaxWindow caps them; openedAt_
            // keeps the time of the first opening.
            window_ = std::min(window_ * 2, kMaxWindow);
            openUntil_ = now + window_;
            return Change::kReopened;
        case State::kOpen:
            break;
    }
    return Change::kNone;
}

BreakerTurn::BreakerTurn(const std::string& dataSource, bool spoolOn)
    : breaker_(breakerOf(dataSource)),
      dataSource_(dataSource),
      spoolOn_(spoolOn),
      allowed_(breaker_.allowsAttempt(CircuitBreaker::Clock::now())) {}

BreakerTurn::~BreakerTurn() {
    // A refused turn made no attempt, so it has no outcome to record.
    if (!allowed_) {
        return;
    }
    const CircuitBreaker::Clock::time_point now = CircuitBreaker::Clock::now();
    const EventStore& store = EventStore::instance();
    // Unreachable wins over answered: a request that met both counts as a failure.
    const CircuitBreaker::Outcome outcome = store.metUnreachable() ? CircuitBreaker::Outcome::kUnreachable
                                            : store.wasAnswered()  ? CircuitBreaker::Outcome::kAnswered
                                                                   : CircuitBreaker::Outcome::kNothingAsked;
    switch (breaker_.recordOutcome(outcome, now)) {
        case CircuitBreaker::Change::kNone:
            break;
        case CircuitBreaker::Change::kOpened:
            logMessage(
                PIN_ERR_LEVEL_ERROR, kSourceFile, __LINE__, kPipelineMessageSize,
                "EVENT STORE UNREACHABLE : data source |%s| : the requests leave it alone for %lld ms, "
                "their events %s",
                dataSource_.c_str(), millisecondsOf(breaker_.window()),
                spoolOn_ ? "go to the spool" : "are not recorded (the spool is off)");
            break;
        case CircuitBreaker::Change::kReopened:
            logMessage(
                PIN_ERR_LEVEL_WARNING, kSourceFile, __LINE__, kPipelineMessageSize,
                "EVENT STORE STILL UNREACHABLE : data source |%s| : probe %d failed, next probe in %lld ms",
                dataSource_.c_str(), breaker_.probes(), millisecondsOf(breaker_.window()));
            break;
        case CircuitBreaker::Change::kClosed:
            logMessage(PIN_ERR_LEVEL_ERROR, kSourceFile, __LINE__, kPipelineMessageSize,
                       "EVENT STORE BACK : data source |%s| : away for %lld ms, back at probe %d",
                       dataSource_.c_str(), millisecondsOf(breaker_.awayFor(now)), breaker_.probes());
            break;
    }
}

// Resets every known breaker to a default-constructed one and keeps the map's data source keys.
void closeCircuitBreakersForTests() {
    for (auto& [dataSource, breaker] : breakers()) {
        breaker = CircuitBreaker();
    }
}

}  // namespace fmzt
