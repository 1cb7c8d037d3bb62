// EventIdRecordSet: the identifier counter, the column CURRENT_EVENT_ID of
// the store's table (TAVO_CURRENT_EVENT_ID). Made for one allocation, on
// the statements the session keeps.
#pragma once

#include <string>
#include <string_view>

#include "Event/store_session.h"

namespace fmzt {

class EventIdRecordSet {
public:
    EventIdRecordSet(StoreSession& session, std::string table);

    // Reads the first row the query returns; true when there was one.
    bool open();
    // The value read; NULL reads as the empty text.
    std::string currentEventId() const { return read_.value_or(""); }
    // Writes text as the row's new value, only while the row still holds
    // the value read: otherwise another writer came first and WriteConflict
    // is raised.
    void storeCurrentEventId(std::string_view text);

private:
    StoreSession& session_;
    std::string table_;
    TextValue read_;
};

}  // namespace fmzt
