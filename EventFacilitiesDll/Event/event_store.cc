#include "Event/event_store.h"

#include <unistd.h>

#include <mutex>
#include <random>
#include <thread>

#include "Event/connection_string.h"
#include "Event/database_error.h"
#include "Event/event_id_recordset.h"
#include "Event/event_recordset.h"
#include "Event/odbc_handles.h"
#include "Event/store_log.h"
#include "Event/store_session.h"
#include "Stats/process_stats.h"
#include "infUtilities/text.h"

namespace fmzt {
namespace {

// An operation that lost a race with another writer starts over from its
// query this many times in all before it fails: enough for several
// processes recording at once, bounded so a request never hangs.
constexpr int kMaxAttempts = 16;
constexpr const char* kNotOpenText = "Database in not Open";

// The process's one ODBC environment, shared by the connections that hold
// it and released with the last of them.
std::shared_ptr<OdbcEnvironment> acquireEnvironment() {
    static std::mutex mutex;
    static std::weak_ptr<OdbcEnvironment> shared;
    std::lock_guard<std::mutex> lock(mutex);
    std::shared_ptr<OdbcEnvironment> environment = shared.lock();
    if (!environment) {
        environment = std::make_shared<OdbcEnvironment>();
        shared = environment;
    }
    return environment;
}

// Processes that collided would collide again at once; a short random
// pause, growing with the attempts, lets one of them through.
std::chrono::milliseconds pauseBeforeAttempt(int attempt) {
    static std::minstd_rand random(
        static_cast<unsigned>(getpid()) ^
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::uniform_int_distribution<int> millis(0, 8 * attempt);
    return std::chrono::milliseconds(millis(random));
}

// The successor of a stored identifier, in 32-bit arithmetic ("%d").
std::string successorOf(std::string_view eventId) {
    const auto n = static_cast<uint32_t>(decimalValue(eventId));
    return std::to_string(static_cast<int32_t>(n + 1U));
}

EventStore::Failure failureOf(const std::exception& error, bool conflict = false) {
    const auto* databaseError = dynamic_cast<const DatabaseError*>(&error);
    return {databaseError != nullptr ? databaseError->sqlstate() : std::string(), error.what(), conflict};
}

}  // namespace

struct EventStore::Impl {
    std::string dsn;
    std::string user;
    std::string password;
    std::string table;
    std::shared_ptr<OdbcEnvironment> environment;
    std::unique_ptr<StoreSession> session;
    std::optional<Clock::time_point> retryDeadline;
    Failure lastFailure;

    // The string is built with escaping and without a length limit: nothing
    // is cut, so a long password is passed whole. It is never logged.
    std::string wantedConnectionString() const { return connectionString(dsn, user, password); }

    void open() {
        session.reset();
        if (!environment) {
            environment = acquireEnvironment();
        }
        session = std::make_unique<StoreSession>(*environment, wantedConnectionString());
        stats::count(stats::Counter::kStoreConnect);
    }

    // A connection that another process opened (this one is a fork's
    // child) is forgotten, never closed: closing would end it on the
    // server for the parent too.
    bool heldByAnotherProcess() {
        if (session && !session->ownedByThisProcess()) {
            session->abandon();
            session.reset();
            return true;
        }
        return false;
    }

    bool mayRetry(Clock::duration pause = {}) const {
        return !retryDeadline || Clock::now() + pause < *retryDeadline;
    }

    // Runs operation on the session, starting it over after a
    // WriteConflict up to kMaxAttempts times in all, and once on a new
    // connection when it lost the connection; logs a failure and answers
    // false.
    //
    // A failed operation closes the connection, so that the next request
    // connects afresh and reads the data source's traits again instead of
    // failing every later event of the process.
    template <typename Operation>
    bool run(Operation operation, stats::Counter retryCounter = stats::Counter::kStoreRecordingRetry) {
        lastFailure = {};
        try {
            const bool forked = heldByAnotherProcess();
            if (!session) {
                if (!forked) {
                    lastFailure = {{}, kNotOpenText, false};
                    logStoreText(__LINE__, kNotOpenText);
                    return false;
                }
                open();
            } else if (session->idleFor() > kIdleLimit) {
                open();
            }
        } catch (const std::exception& error) {
            lastFailure = failureOf(error);
            logStoreText(__LINE__, error.what());
            session.reset();
            return false;
        }
        bool reconnected = false;
        for (int attempt = 1;; ++attempt) {
            try {
                operation(*session);
                session->markUsed();
                return true;
            } catch (const WriteConflict& conflict) {
                const std::chrono::milliseconds pause = pauseBeforeAttempt(attempt);
                if (attempt < kMaxAttempts && mayRetry(pause)) {
                    stats::count(retryCounter);
                    std::this_thread::sleep_for(pause);
                    continue;
                }
                lastFailure = failureOf(conflict, true);
                logStoreText(__LINE__, conflict.what());
            } catch (const DatabaseError& error) {
                lastFailure = failureOf(error);
                stats::countDatabaseError(error.sqlstate());
                if (!reconnected && mayRetry() && (error.connectionLost() || session->reportedDead())) {
                    // Safe to run again: an identifier allocated before the
                    // loss leaves a gap, and an event inserted before it is
                    // found again by the lookup as its pending duplicate.
                    reconnected = true;
                    stats::count(stats::Counter::kStoreReconnect);
                    logStoreText(__LINE__, error.what());
                    try {
                        open();
                        continue;
                    } catch (const std::exception& reconnectError) {
                        lastFailure = failureOf(reconnectError);
                        logStoreText(__LINE__, reconnectError.what());
                    }
                } else {
                    logStoreText(__LINE__, error.what());
                }
            } catch (const std::exception& error) {
                lastFailure = failureOf(error);
                logStoreText(__LINE__, error.what());
            }
            session.reset();
            return false;
        }
    }
};

EventStore& EventStore::instance() {
    static EventStore store;
    return store;
}

EventStore::EventStore() : impl_(std::make_unique<Impl>()) {}

EventStore::~EventStore() {
    // The connection goes before the environment it was made from; one a
    // forked child inherited is left to its parent.
    impl_->heldByAnotherProcess();
    impl_->session.reset();
    impl_->environment.reset();
}

bool EventStore::replaceSettings(std::string_view dsn, std::string_view user, std::string_view password,
                                 std::string_view table) {
    impl_->dsn = dsn;
    impl_->user = user;
    impl_->password = password;
    impl_->table = table;
    return true;
}

bool EventStore::connect() {
    Impl& s = *impl_;
    s.heldByAnotherProcess();
    if (s.session && s.session->connectionString() == s.wantedConnectionString() &&
        s.session->idleFor() <= kIdleLimit) {
        return true;
    }
    try {
        s.open();
        return true;
    } catch (const std::exception& error) {
        s.session.reset();
        s.environment.reset();
        s.lastFailure = failureOf(error);
        stats::countDatabaseError(s.lastFailure.sqlstate);
        logStoreText(__LINE__, error.what());
        return false;
    }
}

bool EventStore::setTable(std::string_view table) {
    impl_->table = table;
    return true;
}

bool EventStore::nextEventId(std::string& eventId) {
    Impl& s = *impl_;
    return s.run(
        [&](StoreSession& session) {
            EventIdRecordSet ids(session, s.table);
            if (!ids.open()) {
                // Answering success here would hand the caller's previous
                // identifier out a second time.
                throw DatabaseError(s.table + " holds no row: no event identifier to hand out");
            }
            const std::string current = ids.currentEventId();
            ids.storeCurrentEventId(successorOf(current));
            eventId = current;
        },
        stats::Counter::kStoreAllocationRetry);
}

bool EventStore::sendEvent(std::string_view eventId, std::string_view objName, std::string_view objKey,
                           std::string_view objVerb, std::string_view priority, std::string_view comment,
                           std::string* rowEventId) {
    Impl& s = *impl_;
    std::string row;
    bool merged = false;
    const bool sent = s.run([&](StoreSession& session) {
        EventRecordSet events(session, s.table);
        merged = false;
        if (events.openPendingDuplicate(objName, objKey, objVerb)) {
            // Written even when the priority stays: the update hits no row
            // once the connector took the row since the lookup, and the
            // conflict starts the recording over, which then finds no
            // pending row and inserts one, so the change is not lost.
            const std::string stored = events.priority();
            const bool lower = decimalValue(priority) < decimalValue(stored);
            events.storePriority(lower ? priority : std::string_view(stored));
            row = events.eventId();
            merged = true;
            return;
        }
        events.insertPending({std::string(eventId), std::string(objName), std::string(objKey),
                              std::string(objVerb), std::string(priority), localTimeNow(),
                              std::string(comment)});
        row = eventId;
    });
    if (sent) {
        stats::countEvent(merged ? stats::EventOutcome::kMerged : stats::EventOutcome::kRecorded, row);
    }
    if (sent && rowEventId != nullptr) {
        *rowEventId = std::move(row);
    }
    return sent;
}

std::optional<bool> EventStore::holdsEventId(std::string_view eventId) {
    Impl& s = *impl_;
    bool holds = false;
    const bool ok = s.run([&](StoreSession& session) {
        EventRecordSet events(session, s.table);
        holds = events.holdsEventId(eventId);
    });
    return ok ? std::optional(holds) : std::nullopt;
}

bool EventStore::close() {
    impl_->heldByAnotherProcess();
    impl_->session.reset();
    return true;
}

bool EventStore::isOpen() const {
    return impl_->session != nullptr;
}

const EventStore::Failure& EventStore::lastFailure() const {
    return impl_->lastFailure;
}

void EventStore::setRetryDeadline(std::optional<Clock::time_point> deadline) {
    impl_->retryDeadline = deadline;
}

}  // namespace fmzt
