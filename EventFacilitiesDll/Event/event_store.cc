#include "Event/event_store.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <random>
#include <thread>

#include "Event/bounded_call.h"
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

// What a call on the connection works on. A call the caller stopped
// waiting for keeps it, and releases it when the call ends.
struct KeptConnection {
    std::shared_ptr<OdbcEnvironment> environment;
    std::unique_ptr<StoreSession> session;
};

// The caller stopped waiting: the server did not answer within the
// request's time, or a call given up on earlier still waits for it.
class NoAnswer : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

// The request's time was spent before the operation could start (a long
// replay, say); the data source itself may be well.
class TimeSpent : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

// Failures that mean the server was waited for until its bound: a timeout
// reported as such, or a statement cancelled by statement_timeout.
bool reportsTimeout(const DatabaseError& error) {
    const std::string& state = error.sqlstate();
    return state == "HYT00" || state == "HYT01" || state == "57014";
}

long long millisecondsOf(EventStore::Clock::duration d) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

EventStore::Failure failureOf(const std::exception& error, bool conflict = false) {
    const auto* databaseError = dynamic_cast<const DatabaseError*>(&error);
    return {databaseError != nullptr ? databaseError->sqlstate() : std::string(), error.what(), conflict};
}

}  // namespace

struct EventStore::Impl {
    // Declared first, released last: an idle worker is ended only after the
    // connection it served.
    BoundedCaller caller;
    std::string dsn;
    std::string user;
    std::string password;
    std::string table;
    KeptConnection kept;
    std::optional<Clock::time_point> deadline;
    Clock::duration budget{};
    bool unreachable = false;
    bool answered = false;
    // What a call on the worker works on, and what it leaves.
    struct Job {
        KeptConnection kept;
        std::exception_ptr error;
        std::atomic<bool> ended{false};
    };
    std::shared_ptr<Job> givenUp;
    Failure lastFailure;

    // The string is built with escaping and without a length limit: nothing
    // is cut, so a long password is passed whole. It is never logged.
    std::string wantedConnectionString() const { return connectionString(dsn, user, password); }

    std::chrono::milliseconds timeLeft() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
    }

    // A call the caller stopped waiting for has ended since: a connection
    // it leaves in good order is kept, so that a login slower than the
    // budget still gives the next requests a connection.
    void takeBackGivenUp() {
        if (!givenUp || !givenUp->ended) {
            return;
        }
        if (!kept.session && !givenUp->error && givenUp->kept.session) {
            kept = std::move(givenUp->kept);
        }
        givenUp.reset();
    }

    // Runs work on the kept connection: without a deadline on this thread,
    // else on the worker, waiting at most until the deadline. Even an
    // SQLite file goes through the worker: its driver waits for a lock
    // longer than any bound the store can set (see timeouts.h). Throws what
    // work throws, TimeSpent, or NoAnswer (the connection then stays with
    // the call).
    template <typename Work>
    void call(const Work& work) {
        if (!deadline) {
            work(kept);
            return;
        }
        if (Clock::now() >= *deadline) {
            throw TimeSpent("the request's " + std::to_string(millisecondsOf(budget)) +
                            " ms for the event database are spent\n");
        }
        auto job = std::make_shared<Job>();
        job->kept = std::move(kept);
        const BoundedCaller::Outcome outcome = caller.run(
            [job, work] {
                try {
                    work(job->kept);
                } catch (...) {
                    job->error = std::current_exception();
                }
                job->ended = true;
            },
            *deadline);
        switch (outcome) {
            case BoundedCaller::Outcome::kDone:
                kept = std::move(job->kept);
                if (job->error) {
                    std::rethrow_exception(job->error);
                }
                return;
            case BoundedCaller::Outcome::kBusy:
                kept = std::move(job->kept);
                throw NoAnswer("the event database has not yet answered a call given up on earlier\n");
            case BoundedCaller::Outcome::kTimedOut:
                givenUp = job;
                break;
        }
        throw NoAnswer("the event database did not answer within the request's " +
                       std::to_string(millisecondsOf(budget)) + " ms\n");
    }

    // A new connection in place of the kept one, its login and waits cut
    // to what is left of the request's time.
    void open() {
        std::optional<std::chrono::milliseconds> waitLimit;
        if (deadline) {
            waitLimit = std::max(timeLeft(), std::chrono::milliseconds(1));
        }
        call([text = wantedConnectionString(), waitLimit](KeptConnection& connection) {
            connection.session.reset();
            if (!connection.environment) {
                connection.environment = acquireEnvironment();
            }
            connection.session = std::make_unique<StoreSession>(*connection.environment, text, waitLimit);
        });
        stats::count(stats::Counter::kStoreConnect);
    }

    // A connection that another process opened (this one is a fork's
    // child) is forgotten, never closed: closing would end it on the
    // server for the parent too.
    bool heldByAnotherProcess() {
        if (kept.session && !kept.session->ownedByThisProcess()) {
            kept.session->abandon();
            kept.session.reset();
            return true;
        }
        return false;
    }

    bool mayRetry(Clock::duration pause = {}) const { return !deadline || Clock::now() + pause < *deadline; }

    // A failure that came with less than a tenth of the request's time
    // left waited for its bound (a busy timeout, a lock wait cut short).
    bool waitedForItsBound() const { return deadline && Clock::now() + budget / 10 >= *deadline; }

    // Logs a failure that the caller's wait ended, and notes the data
    // source as unreachable unless only the request's time was spent.
    void noteNoAnswer(int line, const DatabaseError& error, bool timeSpent) {
        lastFailure = failureOf(error);
        logStoreText(line, error.what());
        unreachable = unreachable || !timeSpent;
    }

    // Runs operation on the session, starting it over after a
    // WriteConflict up to kMaxAttempts times in all, and once on a new
    // connection when it lost the connection; logs a failure and answers
    // false. operation must own what it uses: under a deadline it may run
    // on after the caller stopped waiting.
    //
    // A failed operation closes the connection, so that the next request
    // connects afresh and reads the data source's traits again instead of
    // failing every later event of the process.
    template <typename Operation>
    bool run(const Operation& operation, stats::Counter retryCounter = stats::Counter::kStoreRecordingRetry) {
        takeBackGivenUp();
        lastFailure = {};
        try {
            const bool forked = heldByAnotherProcess();
            if (!kept.session) {
                if (!forked) {
                    lastFailure = {{}, kNotOpenText, false};
                    logStoreText(__LINE__, kNotOpenText);
                    return false;
                }
                open();
            } else if (kept.session->idleFor() > kIdleLimit) {
                open();
            }
        } catch (const TimeSpent& error) {
            noteNoAnswer(__LINE__, error, true);
            return false;
        } catch (const NoAnswer& error) {
            noteNoAnswer(__LINE__, error, false);
            return false;
        } catch (const std::exception& error) {
            lastFailure = failureOf(error);
            logStoreText(__LINE__, error.what());
            unreachable = true;
            kept.session.reset();
            return false;
        }
        const std::optional<Clock::time_point> until = deadline;
        const auto once = [operation, until](KeptConnection& connection) {
            if (until) {
                connection.session->boundWaits(
                    std::chrono::duration_cast<std::chrono::milliseconds>(*until - Clock::now()));
            }
            operation(*connection.session);
            connection.session->markUsed();
        };
        bool reconnected = false;
        for (int attempt = 1;; ++attempt) {
            try {
                call(once);
                answered = true;
                return true;
            } catch (const TimeSpent& error) {
                // The connection is well; only this request ran out of time.
                noteNoAnswer(__LINE__, error, true);
                return false;
            } catch (const NoAnswer& error) {
                noteNoAnswer(__LINE__, error, false);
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
                const bool lost = error.connectionLost() || !kept.session || kept.session->reportedDead();
                unreachable = unreachable || lost || reportsTimeout(error) || waitedForItsBound();
                if (!reconnected && mayRetry() && lost) {
                    // Safe to run again: an identifier allocated before the
                    // loss leaves a gap, and an event inserted before it is
                    // found again by the lookup as its pending duplicate.
                    reconnected = true;
                    stats::count(stats::Counter::kStoreReconnect);
                    logStoreText(__LINE__, error.what());
                    try {
                        open();
                        continue;
                    } catch (const NoAnswer& reconnectError) {
                        noteNoAnswer(__LINE__, reconnectError, false);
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
            kept.session.reset();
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
    impl_->kept.session.reset();
    impl_->kept.environment.reset();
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
    s.takeBackGivenUp();
    s.heldByAnotherProcess();
    if (s.kept.session && s.kept.session->connectionString() == s.wantedConnectionString() &&
        s.kept.session->idleFor() <= kIdleLimit) {
        return true;
    }
    try {
        s.open();
        return true;
    } catch (const TimeSpent& error) {
        s.noteNoAnswer(__LINE__, error, true);
    } catch (const NoAnswer& error) {
        s.noteNoAnswer(__LINE__, error, false);
    } catch (const std::exception& error) {
        // Refused for whatever reason (no server, a wrong password): the
        // data source cannot be used until that changes.
        s.unreachable = true;
        s.kept.session.reset();
        s.kept.environment.reset();
        s.lastFailure = failureOf(error);
        stats::countDatabaseError(s.lastFailure.sqlstate);
        logStoreText(__LINE__, error.what());
    }
    return false;
}

bool EventStore::setTable(std::string_view table) {
    impl_->table = table;
    return true;
}

bool EventStore::nextEventId(std::string& eventId) {
    auto handedOut = std::make_shared<std::string>();
    const bool allocated = impl_->run(
        [table = impl_->table, handedOut](StoreSession& session) {
            EventIdRecordSet ids(session, table);
            if (std::optional<std::string> taken = ids.takeInOneStatement()) {
                *handedOut = std::move(*taken);
                return;
            }
            if (!ids.open()) {
                // Answering success here would hand the caller's previous
                // identifier out a second time.
                throw DatabaseError(table + " holds no row: no event identifier to hand out");
            }
            const std::string current = ids.currentEventId();
            ids.storeCurrentEventId(counterSuccessor(current));
            *handedOut = current;
        },
        stats::Counter::kStoreAllocationRetry);
    if (allocated) {
        eventId = *handedOut;
    }
    return allocated;
}

bool EventStore::sendEvent(std::string_view eventId, std::string_view objName, std::string_view objKey,
                           std::string_view objVerb, std::string_view priority, std::string_view comment,
                           std::string* rowEventId) {
    EventRow event{std::string(eventId),  std::string(objName), std::string(objKey), std::string(objVerb),
                   std::string(priority), localTimeNow(),       std::string(comment)};
    // What the operation leaves: the row the event went to, and whether it
    // merged into a pending one.
    struct Sent {
        std::string row;
        bool merged = false;
    };
    auto sentTo = std::make_shared<Sent>();
    const bool sent =
        impl_->run([table = impl_->table, event = std::move(event), sentTo](StoreSession& session) {
            EventRecordSet events(session, table);
            sentTo->merged = false;
            if (events.openPendingDuplicate(event.objName, event.objKey, event.objVerb)) {
                // Written even when the priority stays: the update hits no
                // row once the connector took the row since the lookup, and
                // the conflict starts the recording over, which then finds
                // no pending row and inserts one, so the change is not lost.
                const std::string stored = events.priority();
                const bool lower = decimalValue(event.priority) < decimalValue(stored);
                events.storePriority(lower ? event.priority : stored);
                sentTo->row = events.eventId();
                sentTo->merged = true;
                return;
            }
            events.insertPending(event);
            sentTo->row = event.eventId;
        });
    if (sent) {
        stats::countEvent(sentTo->merged ? stats::EventOutcome::kMerged : stats::EventOutcome::kRecorded,
                          sentTo->row);
    }
    if (sent && rowEventId != nullptr) {
        *rowEventId = std::move(sentTo->row);
    }
    return sent;
}

std::optional<bool> EventStore::holdsEventId(std::string_view eventId) {
    auto holds = std::make_shared<bool>(false);
    const bool ok =
        impl_->run([table = impl_->table, id = std::string(eventId), holds](StoreSession& session) {
            EventRecordSet events(session, table);
            *holds = events.holdsEventId(id);
        });
    return ok ? std::optional(*holds) : std::nullopt;
}

bool EventStore::close() {
    impl_->heldByAnotherProcess();
    impl_->kept.session.reset();
    return true;
}

bool EventStore::isOpen() const {
    return impl_->kept.session != nullptr;
}

void EventStore::beginRequest(std::optional<Clock::time_point> deadline) {
    Impl& s = *impl_;
    s.deadline = deadline;
    s.budget = deadline ? *deadline - Clock::now() : Clock::duration{};
    s.unreachable = false;
    s.answered = false;
}

void EventStore::endRequest() {
    impl_->deadline.reset();
}

bool EventStore::wasAnswered() const {
    return impl_->answered;
}

bool EventStore::metUnreachable() const {
    return impl_->unreachable;
}

const EventStore::Failure& EventStore::lastFailure() const {
    return impl_->lastFailure;
}

}  // namespace fmzt
