// EventRecordSet: the events, rows of the store's table (TAVO_EVENTS) with
// the columns EVENT_ID, OBJECT_KEY, OBJECT_NAME, OBJECT_VERB,
// EVENT_PRIORITY, EVENT_TIME, EVENT_STATUS, EVENT_COMMENT. Made for one
// recording, on the statements the session keeps.
//
// The lookup reads only what a merge needs of the pending duplicate: its
// EVENT_ID and EVENT_PRIORITY. The priority update matches the row by
// what reads back exactly (EVENT_ID, the object name, key and verb, the
// status and the priority as read), never by the time or the comment,
// whose values need not survive the trip through the driver.
#pragma once

#include <string>
#include <string_view>

#include "Event/store_session.h"

namespace fmzt {

// The status of a pending event, the status of every row the store writes.
inline constexpr std::string_view kPendingStatus = "0";

struct EventRow {
    std::string eventId;
    std::string objName;
    std::string objKey;
    std::string objVerb;
    std::string priority;
    SQL_TIMESTAMP_STRUCT time{};
    std::string comment;
};

class EventRecordSet {
public:
    EventRecordSet(StoreSession& session, std::string table);

    // The lookup: pending rows of this object name, key and verb. True when
    // one was found (the first the query returns).
    bool openPendingDuplicate(std::string_view objName, std::string_view objKey, std::string_view objVerb);
    // Whether some row holds this EVENT_ID, pending or not.
    bool holdsEventId(std::string_view eventId);
    // The found row's EVENT_PRIORITY; NULL reads as the empty text.
    std::string priority() const { return priority_.value_or(""); }
    // The found row's EVENT_ID; NULL reads as the empty text.
    std::string eventId() const { return eventId_.value_or(""); }
    // Writes priority (the empty text as NULL) into the found row, only
    // while the row is still as read, pending included; otherwise raises
    // WriteConflict. Made even when priority is the one read: that is how
    // a merge learns that the connector took the row meanwhile.
    void storePriority(std::string_view priority);
    // A pending row; empty texts are left out of the insert. Needs the
    // lookup made first. An insert refused while the pending duplicate is
    // there now (another writer inserted it first, and the unique index
    // of the pending rows refused a second) raises WriteConflict.
    void insertPending(const EventRow& row);

private:
    StoreSession& session_;
    std::string table_;
    std::string objName_;
    std::string objKey_;
    std::string objVerb_;
    TextValue eventId_;
    TextValue priority_;
};

// The host's local time now, to the second.
SQL_TIMESTAMP_STRUCT localTimeNow();

}  // namespace fmzt
