#include "FmEvent/spool_step.h"

#include <algorithm>
#include <map>
#include <memory>

#include "Event/event_store.h"
#include "Stats/process_stats.h"
#include "infUtilities/log_message.h"
#include "pcm.h"

namespace fmzt {
namespace {

constexpr const char* kSourceFile = "EventFacilitiesDll/FmEvent";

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

// Records one spooled event; it leaves the spool only once recorded.
bool replayOne(EventSpool& spool, const SpooledEvent& spooled) {
    Event event;
    event.objName = spooled.objName;
    event.objKey = spooled.objKey;
    event.objVerb = spooled.objVerb;
    event.priority = spooled.priority;
    event.comment = spooled.comment;
    event.changeTime = spooled.changeTime;
    std::string allocatedId;
    std::string rowEventId;
    if (!EventStore::instance().connect() || !recordEvent(event, &allocatedId, &rowEventId)) {
        spool.noteTry(spooled.id);
        logMessage(PIN_ERR_LEVEL_WARNING, kSourceFile, __LINE__, kPipelineMessageSize,
                   "EVENT NOT REPLAYED : objName = |%s| objKey = |%s| objVerb = |%s| priority = |%s| "
                   "tries = %d : it stays in the spool |%s|",
                   event.objName.c_str(), event.objKey.c_str(), event.objVerb.c_str(), event.priority.c_str(),
                   spooled.tries + 1, spool.path().c_str());
        return false;
    }
    stats::count(stats::Counter::kEventReplayed);
    // eventId names the row that holds the event; an event that merged
    // into a pending row leaves its own identifier unused.
    const std::string merged = rowEventId == allocatedId
                                   ? std::string()
                                   : " (merged into that pending row, |" + allocatedId + "| unused)";
    const long long age = static_cast<long long>(std::time(nullptr) - spooled.changeTime);
    logMessage(
        PIN_ERR_LEVEL_ERROR, kSourceFile, __LINE__, kPipelineMessageSize,
        "EVENT REPLAYED : objName = |%s| objKey = |%s| objVerb = |%s| priority = |%s| eventId = |%s|%s "
        "changed at |%s|, age = %lld s, tries = %d",
        event.objName.c_str(), event.objKey.c_str(), event.objVerb.c_str(), event.priority.c_str(),
        rowEventId.c_str(), merged.c_str(), localTimeText(spooled.changeTime).c_str(), age,
        spooled.tries + 1);
    if (!spool.remove(spooled.id)) {
        // Sent again by a later replay, the event merges into its pending
        // row; a row the connector already took would come twice.
        logMessage(PIN_ERR_LEVEL_WARNING, kSourceFile, __LINE__, kPipelineMessageSize,
                   "the replayed event %lld stays in the spool |%s| and will be sent again: %s",
                   static_cast<long long>(spooled.id), spool.path().c_str(), spool.lastError().c_str());
    }
    return true;
}

}  // namespace

EventSpool* processSpool(const std::optional<std::string>& path) {
    static std::unique_ptr<EventSpool> spool;
    if (!path) {
        return nullptr;
    }
    if (!spool || spool->path() != *path) {
        spool = std::make_unique<EventSpool>(*path);
    }
    return spool.get();
}

ReplayResult replaySpooled(EventSpool& spool, const std::string& dataSource, int maxEvents,
                           std::chrono::milliseconds maxTime) {
    // The usual case, nothing spooled, costs one read and no write.
    if (!spool.holdsEventsFor(dataSource)) {
        return ReplayResult::kNothingLeft;
    }
    if (!spool.claimReplay(kReplayLease)) {
        return ReplayResult::kEventsLeft;
    }
    const Clock::time_point start = Clock::now();
    ReplayResult result = ReplayResult::kNothingLeft;
    const std::optional<std::vector<SpooledEvent>> events = spool.oldest(dataSource, maxEvents);
    if (!events) {
        logMessage(PIN_ERR_LEVEL_ERROR, kSourceFile, __LINE__, kPipelineMessageSize,
                   "the spool |%s| cannot be read: %s", spool.path().c_str(), spool.lastError().c_str());
        result = ReplayResult::kFailed;
    } else {
        for (const SpooledEvent& event : *events) {
            if (Clock::now() - start >= maxTime) {
                break;
            }
            if (!replayOne(spool, event)) {
                result = ReplayResult::kFailed;
                break;
            }
        }
    }
    spool.releaseReplay();
    if (result == ReplayResult::kNothingLeft && spool.holdsEventsFor(dataSource)) {
        result = ReplayResult::kEventsLeft;
    }
    return result;
}

bool replayAtRequestStart(EventSpool& spool, const std::string& dataSource) {
    Backoff& backoff = backoffOf(spool, dataSource);
    if (Clock::now() < backoff.notBefore) {
        return !spool.holdsEventsFor(dataSource);
    }
    const ReplayResult result = replaySpooled(spool, dataSource, kReplayMaxEvents, kReplayMaxTime);
    if (result != ReplayResult::kFailed) {
        backoff.failures = 0;
        return result == ReplayResult::kNothingLeft;
    }
    ++backoff.failures;
    const std::chrono::seconds delay = backoffAfter(backoff.failures);
    backoff.notBefore = Clock::now() + delay;
    logMessage(PIN_ERR_LEVEL_WARNING, kSourceFile, __LINE__, kPipelineMessageSize,
               "replay of the spool |%s| for data source |%s| failed; next try in %lld s",
               spool.path().c_str(), dataSource.c_str(), static_cast<long long>(delay.count()));
    return false;
}

void spoolEvent(EventSpool* spool, const Event& event, const std::string& dataSource,
                const std::string& allocatedId) {
    if (spool != nullptr) {
        SpooledEvent spooled;
        spooled.dataSource = dataSource;
        spooled.eventId = allocatedId;
        spooled.objName = event.objName;
        spooled.objKey = event.objKey;
        spooled.objVerb = event.objVerb;
        spooled.priority = event.priority;
        spooled.comment = event.comment;
        spooled.changeTime = event.changeTime;
        if (spool->add(spooled)) {
            stats::countEvent(stats::EventOutcome::kSpooled);
            logMessage(PIN_ERR_LEVEL_ERROR, kSourceFile, __LINE__, kPipelineMessageSize,
                       "EVENT SPOOLED : objName = |%s| objKey = |%s| objVerb = |%s| priority = |%s|",
                       event.objName.c_str(), event.objKey.c_str(), event.objVerb.c_str(),
                       event.priority.c_str());
            return;
        }
        logMessage(PIN_ERR_LEVEL_ERROR, kSourceFile, __LINE__, kPipelineMessageSize,
                   "the spool |%s| cannot be written: %s", spool->path().c_str(), spool->lastError().c_str());
    }
    logNotRecorded(event);
}

}  // namespace fmzt
