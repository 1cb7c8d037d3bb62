// The event store: the process's one ODBC connection to the event database
// and the operations on TAVO_CURRENT_EVENT_ID and TAVO_EVENTS.
//
// Every operation answers true (success) or false (failure); database
// errors are caught inside the operation that met them and logged at
// level 3 with the source file "EventFacilitiesDll/Event". Nothing throws
// out of an operation. The store takes no lock: callers run one request at
// a time.
//
// The connection is kept from one request to the next, with the
// statements prepared on it. It is opened again before use when the
// settings' connection string changed, when it was idle longer than
// kIdleLimit, or in a child process after a fork (the parent's connection
// is left alone). A failed operation closes it. An operation that loses
// the connection (SQLSTATE class 08, or the driver reports it dead)
// connects once more and runs again from its start; one that lost a race
// with another writer starts over after a short pause, a bounded number of
// times.
//
// Within a request (beginRequest with a deadline) the caller waits for no
// operation past the deadline: connecting and the statements on a network
// data source run on the store's own worker (BoundedCaller), and each
// login timeout, statement timeout and busy timeout is cut to what is left.
// A call the caller stopped waiting for runs on without it, holding the
// connection it was given; the store has none until the next connect.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace fmzt {

class EventStore {
public:
    using Clock = std::chrono::steady_clock;
    // Servers and firewalls drop connections left idle; one idle longer
    // than this is opened again before it is used.
    static constexpr Clock::duration kIdleLimit = std::chrono::minutes(5);

    // The process-wide store, made with empty settings and no connection.
    static EventStore& instance();

    EventStore();
    ~EventStore();
    EventStore(const EventStore&) = delete;
    EventStore& operator=(const EventStore&) = delete;

    bool replaceSettings(std::string_view dsn, std::string_view user, std::string_view password,
                         std::string_view table);
    bool connect();
    bool setTable(std::string_view table);
    // On success eventId holds the identifier handed out.
    bool nextEventId(std::string& eventId);
    // Records the event as a new pending row under eventId, or merges it
    // into the pending row of the same object name, key and verb. On
    // success, rowEventId (when given) holds the EVENT_ID of the row that
    // now holds the event: eventId, or the merged-into row's.
    bool sendEvent(std::string_view eventId, std::string_view objName, std::string_view objKey,
                   std::string_view objVerb, std::string_view priority, std::string_view comment,
                   std::string* rowEventId = nullptr);
    // Whether a row of the table holds eventId: an event kept with its
    // identifier is then recorded already. nullopt on failure.
    std::optional<bool> holdsEventId(std::string_view eventId);
    bool close();

    bool isOpen() const;
    // Starts a request: no operation keeps the caller past deadline, and
    // none starts after it. nullopt, the default, sets no such bound (the
    // drivers' waits then have the fixed bounds of timeouts.h).
    void beginRequest(std::optional<Clock::time_point> deadline);
    // Ends the request's bound: later operations (a tool's, outside any
    // request) have none. metUnreachable keeps its answer.
    void endRequest();
    // Whether an operation since beginRequest found the data source
    // unreachable: a connection that could not be made or was lost, or a
    // server that did not answer in time.
    bool metUnreachable() const;
    // Whether an operation since beginRequest was carried out by the data
    // source (connecting alone does not count).
    bool wasAnswered() const;
    // Why the last failed operation failed: the SQLSTATE of the database's
    // first diagnostic record (empty for an error the store detects
    // itself) and the text logged; conflict when it lost a race with
    // another writer every time it tried.
    struct Failure {
        std::string sqlstate;
        std::string text;
        bool conflict = false;
    };
    const Failure& lastFailure() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace fmzt
