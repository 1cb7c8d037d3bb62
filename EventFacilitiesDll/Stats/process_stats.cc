/*
 * Routes this process's counts to a slot of its mapped stats file: useFolder picks or makes the
 * file and the data source's slot and points currentSlot and currentHeader at them, and count,
 * observe, countDatabaseError and countEvent add into whatever those point at. When there is no
 * file or no slot, they point at unreadSlot and unreadHeader, so counting never needs a null
 * check. RequestScope resets the targets and the outcome when a request starts and, if useFolder
 * ran during it, adds the request's outcome, duration and sequence when it ends.
 */
#include "Stats/process_stats.h"

#include <pthread.h>

#include <atomic>
#include <cstring>

#include "Stats/stats_file.h"
#include "Stats/stats_folder.h"
#include "infUtilities/log_message.h"
#include "infUtilities/text.h"

namespace fmzt::stats {
namespace {

constexpr const char* kSourceFile = "EventFacilitiesDll/FmEvent";
// A folder that failed is not tried again until this has passed, so each request does not try to
// make the file again.
constexpr std::chrono::minutes kRetryAfterFailure{1};

// Where counts go that no file receives.
DataSourceSlot unreadSlot;
StatsHeader unreadHeader;

struct ProcessStats {
    std::optional<StatsFile> file;
    std::string folder;  // of the file, or the one that could not be used
    std::string dataSource;
    // The data source's slot in file, or unreadSlot when the file has no room for it.
    DataSourceSlot* slot = &unreadSlot;
    std::optional<Clock::time_point> retryAt;  // after a failure
    // Set in a forked child by afterFork; it makes useFolder create a new file even when the
    // folder is unchanged.
    bool forked = false;
};

ProcessStats& process() {
    static ProcessStats state;
    return state;
}

// Where the current request counts, and its outcome so far. The pointers
// are atomic (relaxed: a plain load on the usual machines) because store
// work may finish on another thread than the request's.
std::atomic<DataSourceSlot*> currentSlot = &unreadSlot;
std::atomic<StatsHeader*> currentHeader = &unreadHeader;

void countIn(DataSourceSlot* slot, StatsHeader* header) {
    currentSlot.store(slot, std::memory_order_relaxed);
    currentHeader.store(header, std::memory_order_relaxed);
}
DataSourceSlot& slotNow() {
    return *currentSlot.load(std::memory_order_relaxed);
}
StatsHeader& headerNow() {
    return *currentHeader.load(std::memory_order_relaxed);
}
// Set by useFolder and cleared by RequestScope; the destructor counts nothing while it is false.
bool requestCounted = false;
std::optional<Counter> requestOutcome;

// Registered as the child handler of pthread_atfork, so it runs in the child only and sends its
// counts to unread memory until the next useFolder.
void afterFork() {
    process().forked = true;
    countIn(&unreadSlot, &unreadHeader);
}

// Makes the process's file in folder; logged once when it cannot.
void openFile(ProcessStats& state, const std::string& folder) {
    // The folder is kept even when making the file fails, so the sameFile test in useFolder
    // recognises the failed folder while retryAt lasts.
    state.file.reset();
    state.folder = folder;
    std::string error;
    state.file = StatsFile::createForProcess(folder, &error);
    if (!state.file) {
        state.retryAt = Clock::now() + kRetryAfterFailure;
        logMessage(PIN_ERR_LEVEL_ERROR, kSourceFile, __LINE__, kPipelineMessageSize,
                   "the stats folder |%s| cannot be used, this process is not counted: %s",
                   shownInLog(folder).c_str(), shownInLog(error).c_str());
        return;
    }
    state.retryAt.reset();
    foldExitedIfFree(folder);
}

}  // namespace

void useFolder(const std::optional<std::string>& folder, std::string_view dataSource) {
    // The fork handler is registered once per process, on the first call; a failed registration is
    // ignored.
    static const bool forkHandled = pthread_atfork(nullptr, nullptr, afterFork) == 0;
    (void)forkHandled;
    ProcessStats& state = process();
    requestCounted = true;
    // Clearing state.folder makes the next call that names a folder create a new file.
    if (!folder) {
        state.file.reset();
        state.folder.clear();
        state.slot = &unreadSlot;
        countIn(&unreadSlot, &unreadHeader);
        return;
    }
    // For example, the same folder with its file open is sameFile; the same folder with no file,
    // within the minute after a failure, is also sameFile (no new attempt); a changed folder, an
    // expired retry or a fork makes a new file.
    const bool sameFile = !state.forked && state.folder == *folder &&
                          (state.file || (state.retryAt && Clock::now() < *state.retryAt));
    if (!sameFile) {
        state.forked = false;
        openFile(state, *folder);
        // Cleared so that the slot of a new file is always looked up below.
        state.dataSource.clear();
    }
    if (!state.file) {
        countIn(&unreadSlot, &unreadHeader);
        return;
    }
    // The slot is looked up only when the file or the data source changed; otherwise the cached
    // slot is reused.
    if (!sameFile || state.dataSource != dataSource) {
        DataSourceSlot* slot = slotFor(state.file->view(), dataSource);
        if (slot == nullptr) {
            logMessage(PIN_ERR_LEVEL_ERROR, kSourceFile, __LINE__, kPipelineMessageSize,
                       "the stats file |%s| has no room for data source |%s|, its requests are not counted",
                       state.file->path().c_str(), shownInLog(dataSource).c_str());
        }
        state.slot = slot != nullptr ? slot : &unreadSlot;
        state.dataSource = dataSource;
    }
    countIn(state.slot, state.file->view().header);
}

void count(Counter counter, uint64_t n) {
    add(slotNow().counters[static_cast<std::size_t>(counter)], n);
}

void countDatabaseError(std::string_view sqlstate) {
    // SQLSTATE "40001" counts under class "40"; any text shorter than two characters, the empty
    // one included, counts under kNoErrorClass.
    addError(slotNow(), errorClassCode(sqlstate.size() >= 2 ? sqlstate.substr(0, 2) : kNoErrorClass), 1);
}

void observe(Histogram histogram, Clock::duration took) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(took).count();
    // A negative duration is counted as 0.
    stats::observe(slotNow().histograms[static_cast<std::size_t>(histogram)],
                   ns > 0 ? static_cast<uint64_t>(ns) : 0);
}

void countEvent(EventOutcome outcome, std::string_view eventId) {
    // Indexed by the EventOutcome value; outcomes that map to kCount (the first and the last) add
    // to no counter but still become the last request's outcome.
    static constexpr Counter kCounterOf[] = {Counter::kCount,       Counter::kEventRecorded,
                                             Counter::kEventMerged, Counter::kEventSpooled,
                                             Counter::kEventLost,   Counter::kCount};
    const Counter counter = kCounterOf[static_cast<std::size_t>(outcome)];
    if (counter != Counter::kCount) {
        count(counter);
    }
    LastRequest& last = headerNow().last;
    last.outcome = static_cast<uint32_t>(outcome);
    // eventId is cut to kEventIdSize - 1 bytes and always ends with a nul.
    const std::size_t length = std::min(eventId.size(), kEventIdSize - 1);
    if (length != 0) {
        std::memcpy(last.eventId, eventId.data(), length);
    }
    last.eventId[length] = '\0';
}

void setRequestOutcome(Counter outcome, EventOutcome event) {
    requestOutcome = outcome;
    // countEvent with an empty eventId overwrites the outcome and identifier left by replays
    // earlier in the request.
    countEvent(event);
}

RequestScope::RequestScope(const pin_errbuf_t* ebufp) : ebufp_(ebufp), started_(Clock::now()) {
    // Until useFolder runs, the request counts into unread memory, so counts made before it are
    // not kept in any file.
    countIn(&unreadSlot, &unreadHeader);
    requestCounted = false;
    requestOutcome.reset();
}

RequestScope::~RequestScope() {
    if (!requestCounted) {
        return;
    }
    // A request whose steps set no outcome still records kNotExamined as its last outcome.
    if (!requestOutcome) {
        countEvent(EventOutcome::kNotExamined);
    }
    // An error left in ebufp counts as kRequestError, whatever outcome the steps set.
    count(PIN_ERR_IS_ERR(ebufp_) ? Counter::kRequestError
                                 : requestOutcome.value_or(Counter::kRequestNotExamined));
    observe(Histogram::kRequest, Clock::now() - started_);
    // The sequence is bumped last, after the outcome and the event identifier of the request have
    // been written.
    add(headerNow().last.sequence, 1);
}

}  // namespace fmzt::stats
