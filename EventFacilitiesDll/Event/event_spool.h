// The spool: a local SQLite file that keeps the events the event database
// could not take, until they are replayed into it. It is written through
// the SQLite C library, never through ODBC, so that it works exactly when
// the event database does not.
//
// Every host process of a machine may share one spool file: SQLite's own
// locking keeps their writes apart, and each statement waits up to
// kSpoolBusyTimeoutMs for a lock another process holds. The file is made
// readable by its owner only, since events carry business data.
//
// A file at the path that is not a spool (corrupt, or another file) is
// moved aside as "<path>.bad-<time>" with a level 1 record naming both
// paths, and a new spool starts in its place.
//
// The file must be the host user's own (see spool_file_check.h): one that
// is not is refused, neither read nor written nor moved, and refused()
// says so.
//
// Operations answer success or failure and never throw; lastError() then
// says why. Not thread-safe: callers use one spool from one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sqlite3;

namespace fmzt {

inline constexpr int kSpoolBusyTimeoutMs = 5000;

// One event waiting in the spool.
struct SpooledEvent {
    int64_t id = 0;  // the spool's own number, oldest lowest
    std::string dataSource;
    // The six texts of the event. eventId is the identifier it was handed,
    // or empty until a replay allocates one and keeps it here before its
    // insert: a row of TAVO_EVENTS holding it means the event is recorded.
    std::string eventId;
    std::string objName;
    std::string objKey;
    std::string objVerb;
    std::string priority;
    std::string comment;
    std::time_t changeTime = 0;  // when the change was made
    int tries = 0;               // attempts to record it so far
    int64_t nextTryMs = 0;       // not replayed before this time (ms since the epoch)
    std::string lastFailure;     // why the last attempt failed, or empty
};

// An event taken out of the replay after failures that will not pass; it
// waits until sent back.
struct DeadLetter {
    SpooledEvent event;  // lastFailure holds the database's reason
    std::time_t deadTime = 0;
};

// The object of an event, whose events are replayed in order.
using SpooledObject = std::pair<std::string, std::string>;  // object name, object key

// How many events wait for one data source, and since when.
struct SpoolDepth {
    std::string dataSource;
    int64_t events = 0;
    std::time_t oldestChange = 0;  // the change time of the oldest
};

// The local time as "YYYY-MM-DD HH:MM:SS", as the log and `fmzt spool`
// show the time of a change.
std::string localTimeText(std::time_t time);

class EventSpool {
public:
    // Opens nothing yet: the file is opened (and made) when first needed.
    explicit EventSpool(std::string path);
    ~EventSpool();
    EventSpool(const EventSpool&) = delete;
    EventSpool& operator=(const EventSpool&) = delete;

    const std::string& path() const { return path_; }
    const std::string& lastError() const { return error_; }
    // Whether the last operation failed because the file is refused.
    bool refused() const { return refused_; }

    // Adds the event (its id and tries are ignored; tries start at 1).
    bool add(const SpooledEvent& event);
    // The oldest events, at most limit of them, for the data source or,
    // with nullopt, for all. nullopt on failure. A missing file holds none.
    std::optional<std::vector<SpooledEvent>> oldest(std::optional<std::string_view> dataSource, int limit);
    // The events waiting, per data source that has any; nullopt on
    // failure. A missing file holds none.
    std::optional<std::vector<SpoolDepth>> waiting();
    // Whether any event for the data source waits; nullopt when the spool
    // cannot be read (which is not the same as empty).
    std::optional<bool> holdsEventsFor(std::string_view dataSource);
    // The oldest events for the data source whose retry time has come.
    std::optional<std::vector<SpooledEvent>> dueEvents(std::string_view dataSource, int64_t nowMs, int limit);
    // The objects of the data source with an event whose retry time has not
    // come: their later events wait behind it.
    std::optional<std::set<SpooledObject>> objectsWaitingForRetry(std::string_view dataSource, int64_t nowMs);
    // Removes the event; false when it failed or no such event is spooled.
    bool remove(int64_t id);
    // Keeps eventId in the event's row unless it holds one already; the
    // identifier the row holds afterwards, or nullopt on failure.
    std::optional<std::string> keepEventId(int64_t id, const std::string& eventId);
    // Counts one more failed attempt, with its reason and the time of the
    // next one.
    bool noteFailure(int64_t id, const std::string& failure, int64_t nextTryMs);
    // Moves the event to the dead letters, in one transaction.
    bool moveToDeadLetters(int64_t id);
    // The dead letters of every data source, oldest first.
    std::optional<std::vector<DeadLetter>> deadLetters();
    // Puts a dead letter back in the queue at its old place, its tries
    // counted afresh; false when no such dead letter exists or on failure.
    bool sendBack(int64_t id);

    // One replayer at a time among the processes sharing the file: a lease
    // that lasts until released or until it runs out. A lease whose owner
    // process is gone from this host is free at once; one held from another
    // host runs out. Claiming again while holding it renews it: a replayer
    // renews it before each event and stops when it was lost.
    enum class Claim { kClaimed, kHeldByAnother, kFailed };
    Claim claimReplay(std::chrono::seconds lease);
    void releaseReplay();

private:
    template <typename Work>
    bool guarded(bool create, Work work);
    // Opens the file when not open or when the path no longer names the
    // file held open (moved or removed meanwhile). False, without error,
    // when the file does not exist and create is false.
    bool ensureOpen(bool create);
    void openFile(bool create);
    // Makes a new spool in an empty file; throws when the file is no spool.
    void checkSpoolFile();
    void upgradeSchema();
    void requireSpoolTables();
    void moveAside(const std::string& why);
    void closeFile();

    std::string path_;
    std::string owner_;  // this process's name in the replay lease
    std::string error_;
    bool refused_ = false;
    sqlite3* db_ = nullptr;
    // The file held open, to notice when the path names another one.
    uint64_t device_ = 0;
    uint64_t inode_ = 0;
    int openedBy_ = 0;  // the pid that opened it: a forked child opens anew
};

}  // namespace fmzt
