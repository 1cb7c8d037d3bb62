// The spool in the pipeline: an event the event database cannot take goes
// to the spool, and at the start of a request whose store is connected the
// spooled events meant for its data source are replayed, oldest first,
// through the same allocation and recording as a fresh event.
//
// An event leaves the spool only once it is recorded: a replay cut short
// sends it again, and the merge with the pending row absorbs it.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "Event/event_spool.h"
#include "FmEvent/steps.h"

namespace fmzt {

// A replay at the start of a request sends at most this many events, and
// starts no new one once this much time has gone: a backlog drains over
// several requests without stalling one host call.
inline constexpr int kReplayMaxEvents = 100;
inline constexpr std::chrono::milliseconds kReplayMaxTime{250};
// After a failed replay, the requests of the process leave the spool alone
// for this long, doubling with each failure in a row up to the maximum, so
// a database that refuses does not slow every request.
inline constexpr std::chrono::seconds kReplayBackoffFirst{5};
inline constexpr std::chrono::seconds kReplayBackoffMax{60};
// How long one process may replay before another may take over (a
// replayer that died holds the others up no longer than this).
inline constexpr std::chrono::seconds kReplayLease{60};

// The process-wide spool at the path, or null when the spool is off or its
// path is refused (not the host user's own file in a folder only the user
// can write into: logged at level 1 "EVENT SPOOL REFUSED" with the path and
// why, once per reason). The file itself is opened when first needed.
EventSpool* processSpool(const std::optional<std::string>& path);

enum class ReplayResult {
    kNothingLeft,  // no event for the data source waits
    kEventsLeft,   // the bounds were reached, or another process replays
    kFailed,       // an event could not be recorded; it stays spooled
};

// Replays the events spooled for the data source into the connected store,
// oldest first, within maxEvents and maxTime (each event started before
// maxTime has gone is finished). Each replayed event is logged at level 1
// with its age.
ReplayResult replaySpooled(EventSpool& spool, const std::string& dataSource, int maxEvents,
                           std::chrono::milliseconds maxTime);

// The replay at the start of a request: within the request bounds, and not
// while the back-off after a failed replay lasts. True when no event for
// the data source waits afterwards, so the request's own event may be
// recorded directly without overtaking older ones.
bool replayAtRequestStart(EventSpool& spool, const std::string& dataSource);

// Puts the event into the spool, logged at level 1 "EVENT SPOOLED"; when
// the spool is off or cannot be written, logs it at level 1 as "EVENT NOT
// RECORDED" (with the spool's reason) instead. allocatedId is the
// identifier handed out before recording failed, or empty.
void spoolEvent(EventSpool* spool, const Event& event, const std::string& dataSource,
                const std::string& allocatedId);

}  // namespace fmzt
