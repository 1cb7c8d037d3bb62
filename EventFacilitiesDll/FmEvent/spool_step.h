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
// How long one process may replay before another may take over. The
// lease is renewed before each event, so this bounds one event, not the
// replay; a replayer that died on this host holds no one up at all.
inline constexpr std::chrono::seconds kReplayLease{60};
// A spooled event whose recording failed in a way that will not pass (see
// Event/failure_kind.h) is tried again after the back-off above, growing
// with its tries; after this many attempts in all it goes to the spool's
// dead letters, where it waits until an operator sends it back.
inline constexpr int kDeadLetterTries = 5;

// The process-wide spool at the path, or null when the spool is off or its
// path is refused (not the host user's own file in a folder only the user
// can write into: logged at level 1 "EVENT SPOOL REFUSED" with the path and
// why, once per reason). The file itself is opened when first needed.
EventSpool* processSpool(const std::optional<std::string>& path);

enum class ReplayResult {
    kNothingLeft,    // no event for the data source waits
    kEventsLeft,     // the bounds were reached, or another process replays
    kFailed,         // an event could not be recorded; it stays spooled
    kSpoolUnusable,  // the spool could not be read or claimed (lastError)
};

// Replays the events spooled for the data source into the connected store,
// oldest first, within maxEvents and maxTime (each event started before
// maxTime has gone is finished). Each replayed event is logged at level 1
// with its age.
//
// Each event is recorded at most once into the table: the identifier it is
// recorded with is kept in its spool row before the insert, and a row
// already holding it counts as recorded. An event that fails in a way that
// will not pass holds back only the later events of its object (same
// object name and key) and goes to the dead letters after its tries (level
// 1 "EVENT DEAD-LETTERED" with the database's reason); any other failure
// stops the replay. honourRetryTimes false (an operator's flush) tries
// every event now.
ReplayResult replaySpooled(EventSpool& spool, const std::string& dataSource, int maxEvents,
                           std::chrono::milliseconds maxTime, bool honourRetryTimes = true);

// The replay at the start of a request: within the request bounds, and not
// while the back-off after a failed replay lasts. True when the request's
// own event may be recorded directly: no event for the data source waits
// afterwards, or the spool cannot be read or claimed. A spool that cannot
// be read never counts as empty: the event then overtakes what waits
// there, and a level 1 record "EVENT SPOOL UNUSABLE" says so.
bool replayAtRequestStart(EventSpool& spool, const std::string& dataSource);

// Puts the event into the spool, logged at level 1 "EVENT SPOOLED"; when
// the spool is off or cannot be written, logs it at level 1 as "EVENT NOT
// RECORDED" (with the spool's reason) instead. allocatedId is the
// identifier handed out before recording failed, or empty.
void spoolEvent(EventSpool* spool, const Event& event, const std::string& dataSource,
                const std::string& allocatedId);

// The request's event while older ones wait in the spool: it goes to the
// spool behind them, unless every one of them waits behind a failing event
// of its own object and none is of the event's object (then it is
// recorded now). When the spool cannot take it and storeUsable, it is
// recorded directly (level 1 "EVENT SPOOL UNUSABLE": it may overtake them);
// it is lost ("EVENT NOT RECORDED") only when neither takes it. False when
// the store failed on it.
bool spoolOrRecord(EventSpool* spool, const Event& event, const std::string& dataSource, bool storeUsable);

}  // namespace fmzt
