// This process's counters. They live in the process's own file of the
// stats folder that the settings name, mapped into memory: counting is an
// add on a mapped integer, with no lock and no system call. The file is
// made at the first request that names the folder (and again in a forked
// child, which must not count into its parent's file); with stats off, or
// while the file cannot be made, the counts go to memory no one reads.
//
// Not thread-safe: the pipeline calls these under its lock, and tools
// from their one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Stats/metrics.h"
#include "Stats/stats_layout.h"
#include "pcm.h"

namespace fmzt::stats {

using Clock = std::chrono::steady_clock;

// From now on the process counts in its file of folder (nullopt: stats
// off), in the slot of the data source. Cheap when neither changed since
// the last call. A file that cannot be made is logged at level 1, once,
// and tried again a minute later.
void useFolder(const std::optional<std::string>& folder, std::string_view dataSource);

void count(Counter counter, uint64_t n = 1);
// A database error, by the class of its SQLSTATE (empty: the store found
// the error itself).
void countDatabaseError(std::string_view sqlstate);
void observe(Histogram histogram, Clock::duration took);
// Counts what became of an event and keeps it as the request's outcome,
// with the row recorded or merged into (eventId), for the process's own
// tools.
void countEvent(EventOutcome outcome, std::string_view eventId = {});
// How the request's steps ended, counted when the request ends: one of
// the kRequest... counters, and event, what became of an event that was
// never handed on for delivery (kLost when it could not be built). Also
// forgets the event outcome of the replays made before the steps.
void setRequestOutcome(Counter outcome, EventOutcome event = EventOutcome::kNone);

// Times its scope into a histogram.
class Timer {
public:
    explicit Timer(Histogram histogram) : histogram_(histogram), started_(Clock::now()) {}
    ~Timer() { observe(histogram_, Clock::now() - started_); }
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

private:
    Histogram histogram_;
    Clock::time_point started_;
};

// One request of the pipeline, counted when it ends: timed, and counted
// by its outcome (a host error when ebufp then holds one; not examined
// when no outcome was set). Counts nothing unless useFolder was called
// during the request.
class RequestScope {
public:
    explicit RequestScope(const pin_errbuf_t* ebufp);
    ~RequestScope();
    RequestScope(const RequestScope&) = delete;
    RequestScope& operator=(const RequestScope&) = delete;

private:
    const pin_errbuf_t* ebufp_;
    Clock::time_point started_;
};

}  // namespace fmzt::stats
