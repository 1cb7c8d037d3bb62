// The event store: the process's one ODBC connection to the event database
// and the operations on TAVO_CURRENT_EVENT_ID and TAVO_EVENTS.
//
// Every operation answers true (success) or false (failure); database
// errors are caught inside the operation that met them and logged at
// level 3 with the source file "EventFacilitiesDll/Event". Nothing throws
// out of an operation. The store takes no lock: callers run one request at
// a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace fmzt {

class EventStore {
public:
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
    bool sendEvent(std::string_view eventId, std::string_view objName, std::string_view objKey,
                   std::string_view objVerb, std::string_view priority, std::string_view comment);
    bool close();

    bool isOpen() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace fmzt
