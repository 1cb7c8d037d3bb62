#include "FmEvent/spool_step.h"

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <set>

#include "Event/event_store.h"
#include "Event/failure_kind.h"
#include "Event/spool_file_check.h"
#include "Event/test_points.h"
#include "Stats/process_stats.h"
#include "infUtilities/log_message.h"
#include "pcm.h"

namespace fmzt {
namespace {

constexpr const char* kSourceFile = "EventFacilitiesDll/FmEvent";
constexpr const char* kCounterTable = "TAVO_CURRENT_EVENT_ID";
constexpr const char* kEventsTable = "TAVO_EVENTS";

using Clock = std::chrono::steady_clock;

// The back-off of one spool and data source in this process.
struct Backoff {
    int failures = 0;
    Clock::time_point notBefore{};
};

Backoff& backoffOf(const EventSpool& spool, const std::string& dataSource) {
    static std::map<std::pair<std::string, std::string>, Backoff> backoffs;
    return backoffs[{spool.path(), dataSource}];
}

std::chrono::seconds backoffAfter(int failures) {
    std::chrono::seconds delay = kReplayBackoffFirst;
    for (int i = 1; i < failures && delay < kReplayBackoffMax; ++i) {
        delay *= 2;
    }
    return std::min(delay, kReplayBackoffMax);
}

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// What became of one spooled event.
enum class Replayed {
    kRecorded,      // recorded (or found recorded already) and out of the spool
    kWaits,         // failed in a way that will not pass; tried again later
    kDeadLettered,  // failed so for the last time; out of the queue
    kStoreFailed,   // failed in a way that may pass; the replay stops
    kSpoolFailed,   // the spool could not keep the identifier; the replay stops
};

// The store's reason for the last failure, on one line.
std::string storeReason() {
    std::string text = EventStore::instance().lastFailure().text;
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// A failed attempt: counted with its reason. One that will not pass waits
// for its next try, and after kDeadLetterTries attempts goes to the dead
// letters; any other stops the replay.
Replayed replayFailed(EventSpool& spool, const SpooledEvent& spooled) {
    const EventStore::Failure& failure = EventStore::instance().lastFailure();
    const std::string reason = storeReason();
    const int tries = spooled.tries + 1;
    const bool final = failureWillNotPass(failure.sqlstate, failure.conflict);
    const int64_t nextTry = final ? nowMs() + std::chrono::milliseconds(backoffAfter(tries)).count() : 0;
    spool.noteFailure(spooled.id, reason, nextTry);
    if (final && tries >= kDeadLetterTries && spool.moveToDeadLetters(spooled.id)) {
        logMessage(PIN_ERR_LEVEL_ERROR, kSourceFile, __LINE__, kPipelineMessageSize,
                   "EVENT DEAD-LETTERED : objName = |%s| objKey = |%s| objVerb = |%s| priority = |%s| "
                   "spool id = %lld, tries = %d, in the spool |%s| : %s",
                   spooled.objName.c_str(), spooled.objKey.c_str(), spooled.objVerb.c_str(),
                   spooled.priority.c_str(), static_cast<long long>(spooled.id), tries, spool.path().c_str(),
                   reason.c_str());
        return Replayed::kDeadLettered;
    }
    logMessage(PIN_ERR_LEVEL_WARNING, kSourceFile, __LINE__, kPipelineMessageSize,
               "EVENT NOT REPLAYED : objName = |%s| objKey = |%s| objVerb = |%s| priority = |%s| "
               "tries = %d : it stays in the spool |%s| : %s",
               spooled.objName.c_str(), spooled.objKey.c_str(), spooled.objVerb.c_str(),
               spooled.priority.c_str(), tries, spool.path().c_str(), reason.c_str());
    return final ? Replayed::kWaits : Replayed::kStoreFailed;
}

// The identifier the spooled event is recorded with: the one it was handed
// or kept before, else a new one, kept in its spool row before any insert.
// So a replay that is cut short, or a second replayer of the same row,
// uses the same identifier, and a row holding it means "recorded already".
std::optional<std::string> identifierOf(EventSpool& spool, const SpooledEvent& spooled, bool* spoolFailed) {
    if (!spooled.eventId.empty()) {
        return spooled.eventId;
    }
    EventStore& store = EventStore::instance();
    std::string allocated;
    if (!store.setTable(kCounterTable) || !store.nextEventId(allocated)) {
        return std::nullopt;
    }
    std::optional<std::string> kept = spool.keepEventId(spooled.id, allocated);
    *spoolFailed = !kept;
    return kept;
}

// Records one spooled event; it leaves the spool only once recorded.
Replayed replayOne(EventSpool& spool, const SpooledEvent& spooled) {
    Event event;
    event.objName = spooled.objName;
    event.objKey = spooled.objKey;
    event.objVerb = spooled.objVerb;
    event.priority = spooled.priority;
    event.comment = spooled.comment;
    event.changeTime = spooled.changeTime;
    EventStore& store = EventStore::instance();
    if (!store.connect()) {
        return replayFailed(spool, spooled);
    }
    bool spoolFailed = false;
    const std::optional<std::string> eventId = identifierOf(spool, spooled, &spoolFailed);
    if (spoolFailed) {
        return Replayed::kSpoolFailed;
    }
    if (!eventId) {
        return replayFailed(spool, spooled);
    }
    FMZT_TEST_POINT(kBeforeSpoolInsert);
    store.setTable(kEventsTable);
    const std::optional<bool> recordedAlready = store.holdsEventId(*eventId);
    std::string rowEventId = *eventId;
    if (!recordedAlready ||
        (!*recordedAlready && !store.sendEvent(*eventId, event.objName, event.objKey, event.objVerb,
                                               event.priority, event.comment, &rowEventId))) {
        return replayFailed(spool, spooled);
    }
    FMZT_TEST_POINT(kAfterSpoolInsert);
    stats::count(stats::Counter::kEventReplayed, *recordedAlready ? 0 : 1);
    // eventId names the row that holds the event; an event that merged
    // into a pending row leaves its own identifier unused.
    const std::string merged = *recordedAlready ? std::string(" (recorded already by an earlier replay)")
                               : rowEventId == *eventId
                                   ? std::string()
                                   : " (merged into that pending row, |" + *eventId + "| unused)";
    const long long age = static_cast<long long>(std::time(nullptr) - spooled.changeTime);
    logMessage(
        PIN_ERR_LEVEL_ERROR, kSourceFile, __LINE__, kPipelineMessageSize,
        "EVENT REPLAYED : objName = |%s| objKey = |%s| objVerb = |%s| priority = |%s| eventId = |%s|%s "
        "changed at |%s|, age = %lld s, tries = %d",
        event.objName.c_str(), event.objKey.c_str(), event.objVerb.c_str(), event.priority.c_str(),
        rowEventId.c_str(), merged.c_str(), localTimeText(spooled.changeTime).c_str(), age,
        spooled.tries + 1);
    if (!spool.remove(spooled.id)) {
        // Sent again by a later replay, the event is found by its kept
        // identifier and only leaves the spool then.
        logMessage(PIN_ERR_LEVEL_WARNING, kSourceFile, __LINE__, kPipelineMessageSize,
                   "the replayed event %lld stays in the spool |%s| and will be found recorded: %s",
                   static_cast<long long>(spooled.id), spool.path().c_str(), spool.lastError().c_str());
    }
    FMZT_TEST_POINT(kAfterSpoolRowRemoved);
    return Replayed::kRecorded;
}

// The spool cannot take part: the request's event goes straight to the
// store, ahead of any event waiting in the spool.
void logSpoolUnusable(const EventSpool& spool, const char* what) {
    logMessage(PIN_ERR_LEVEL_ERROR, kSourceFile, __LINE__, kPipelineMessageSize,
               "EVENT SPOOL UNUSABLE : the spool |%s| cannot be %s (%s); the event is recorded directly "
               "and may overtake events waiting there",
               spool.path().c_str(), what, spool.lastError().c_str());
}

// Logged at level 1 "EVENT SPOOLED" when added; else the reason, and false.
bool addToSpool(EventSpool& spool, const Event& event, const std::string& dataSource,
                const std::string& allocatedId) {
    SpooledEvent spooled;
    spooled.dataSource = dataSource;
    spooled.eventId = allocatedId;
    spooled.objName = event.objName;
    spooled.objKey = event.objKey;
    spooled.objVerb = event.objVerb;
    spooled.priority = event.priority;
    spooled.comment = event.comment;
    spooled.changeTime = event.changeTime;
    if (spool.add(spooled)) {
        stats::countEvent(stats::EventOutcome::kSpooled);
        logMessage(PIN_ERR_LEVEL_ERROR, kSourceFile, __LINE__, kPipelineMessageSize,
                   "EVENT SPOOLED : objName = |%s| objKey = |%s| objVerb = |%s| priority = |%s|",
                   event.objName.c_str(), event.objKey.c_str(), event.objVerb.c_str(),
                   event.priority.c_str());
        return true;
    }
    logMessage(PIN_ERR_LEVEL_ERROR, kSourceFile, __LINE__, kPipelineMessageSize,
               "the spool |%s| cannot be written: %s", spool.path().c_str(), spool.lastError().c_str());
    return false;
}

// Whether every event waiting for the data source is held behind an event
// of its own object that failed in a way that will not pass, and the
// event's object is not one of those: it may then be recorded now, since
// only the order of each object's events matters.
bool onlyOtherObjectsAreHeld(EventSpool& spool, const Event& event, const std::string& dataSource) {
    const int64_t now = nowMs();
    const std::optional<std::set<SpooledObject>> held = spool.objectsWaitingForRetry(dataSource, now);
    if (!held || held->empty() || held->contains({event.objName, event.objKey})) {
        return false;
    }
    const std::optional<std::vector<SpooledEvent>> due = spool.dueEvents(dataSource, now, kReplayMaxEvents);
    return due && due->size() < static_cast<std::size_t>(kReplayMaxEvents) &&
           std::all_of(due->begin(), due->end(), [&held](const SpooledEvent& e) {
               return held->contains({e.objName, e.objKey});
           });
}

}  // namespace

EventSpool* processSpool(const std::optional<std::string>& path) {
    static std::unique_ptr<EventSpool> spool;
    // Said once per reason, not at every request while it lasts.
    static std::string refusalLogged;
    if (!path) {
        return nullptr;
    }
    if (const std::optional<std::string> why = spoolPathRefusal(*path)) {
        if (*why != refusalLogged) {
            refusalLogged = *why;
            logMessage(PIN_ERR_LEVEL_ERROR, kSourceFile, __LINE__, kPipelineMessageSize,
                       "EVENT SPOOL REFUSED : %s; the module works without a spool until this is mended",
                       why->c_str());
        }
        return nullptr;
    }
    refusalLogged.clear();
    if (!spool || spool->path() != *path) {
        spool = std::make_unique<EventSpool>(*path);
    }
    return spool.get();
}

ReplayResult replaySpooled(EventSpool& spool, const std::string& dataSource, int maxEvents,
                           std::chrono::milliseconds maxTime, bool honourRetryTimes) {
    // The usual case, nothing spooled, costs one read and no write.
    const std::optional<bool> holds = spool.holdsEventsFor(dataSource);
    if (!holds) {
        return ReplayResult::kSpoolUnusable;
    }
    if (!*holds) {
        return ReplayResult::kNothingLeft;
    }
    switch (spool.claimReplay(kReplayLease)) {
        case EventSpool::Claim::kHeldByAnother:
            return ReplayResult::kEventsLeft;
        case EventSpool::Claim::kFailed:
            return ReplayResult::kSpoolUnusable;
        case EventSpool::Claim::kClaimed:
            break;
    }
    const Clock::time_point start = Clock::now();
    const int64_t dueBy = honourRetryTimes ? nowMs() : std::numeric_limits<int64_t>::max();
    std::optional<std::set<SpooledObject>> waiting = spool.objectsWaitingForRetry(dataSource, dueBy);
    const std::optional<std::vector<SpooledEvent>> events =
        waiting ? spool.dueEvents(dataSource, dueBy, maxEvents) : std::nullopt;
    ReplayResult result = events ? ReplayResult::kNothingLeft : ReplayResult::kSpoolUnusable;
    for (std::size_t i = 0; events && i < events->size() && Clock::now() - start < maxTime; ++i) {
        const SpooledEvent& event = (*events)[i];
        // Later events of an object wait behind its failing one.
        if (waiting->contains({event.objName, event.objKey})) {
            continue;
        }
        // The lease is renewed for each event; a replayer that lost it
        // (it took longer than the lease) stops, and the new holder goes on.
        if (i > 0 && spool.claimReplay(kReplayLease) != EventSpool::Claim::kClaimed) {
            logMessage(PIN_ERR_LEVEL_WARNING, kSourceFile, __LINE__, kPipelineMessageSize,
                       "replay of the spool |%s| stops: its lease was lost", spool.path().c_str());
            result = ReplayResult::kEventsLeft;
            break;
        }
        const Replayed replayed = replayOne(spool, event);
        if (replayed == Replayed::kWaits) {
            waiting->insert({event.objName, event.objKey});
        } else if (replayed == Replayed::kStoreFailed) {
            result = ReplayResult::kFailed;
            break;
        } else if (replayed == Replayed::kSpoolFailed) {
            result = ReplayResult::kSpoolUnusable;
            break;
        }
    }
    spool.releaseReplay();
    if (result == ReplayResult::kNothingLeft) {
        const std::optional<bool> left = spool.holdsEventsFor(dataSource);
        result = !left ? ReplayResult::kSpoolUnusable : *left ? ReplayResult::kEventsLeft : result;
    }
    return result;
}

bool replayAtRequestStart(EventSpool& spool, const std::string& dataSource) {
    Backoff& backoff = backoffOf(spool, dataSource);
    ReplayResult result = ReplayResult::kFailed;
    if (Clock::now() < backoff.notBefore) {
        const std::optional<bool> holds = spool.holdsEventsFor(dataSource);
        result = !holds ? ReplayResult::kSpoolUnusable
                        : (*holds ? ReplayResult::kEventsLeft : ReplayResult::kNothingLeft);
    } else {
        result = replaySpooled(spool, dataSource, kReplayMaxEvents, kReplayMaxTime);
        if (result == ReplayResult::kFailed) {
            ++backoff.failures;
            const std::chrono::seconds delay = backoffAfter(backoff.failures);
            backoff.notBefore = Clock::now() + delay;
            logMessage(PIN_ERR_LEVEL_WARNING, kSourceFile, __LINE__, kPipelineMessageSize,
                       "replay of the spool |%s| for data source |%s| failed; next try in %lld s",
                       spool.path().c_str(), dataSource.c_str(), static_cast<long long>(delay.count()));
        } else {
            backoff.failures = 0;
        }
    }
    if (result == ReplayResult::kSpoolUnusable) {
        logSpoolUnusable(spool, "read or claimed");
        return true;
    }
    return result == ReplayResult::kNothingLeft;
}

void spoolEvent(EventSpool* spool, const Event& event, const std::string& dataSource,
                const std::string& allocatedId) {
    if (spool == nullptr || !addToSpool(*spool, event, dataSource, allocatedId)) {
        logNotRecorded(event);
    }
}

bool spoolOrRecord(EventSpool* spool, const Event& event, const std::string& dataSource, bool storeUsable) {
    if (spool != nullptr && storeUsable && onlyOtherObjectsAreHeld(*spool, event, dataSource)) {
        std::string allocatedId;
        if (recordEvent(event, &allocatedId)) {
            return true;
        }
        spoolEvent(spool, event, dataSource, allocatedId);
        return false;
    }
    if (spool != nullptr && addToSpool(*spool, event, dataSource, {})) {
        return true;
    }
    if (!storeUsable) {
        logNotRecorded(event);
        return true;
    }
    if (spool != nullptr) {
        logSpoolUnusable(*spool, "written");
    }
    if (recordEvent(event)) {
        return true;
    }
    logNotRecorded(event);
    return false;
}

}  // namespace fmzt
