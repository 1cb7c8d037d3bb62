// EventIdRecordSet: the recordset over TAVO_CURRENT_EVENT_ID (the store's
// table name), one text column CURRENT_EVENT_ID. Made for one allocation.
#pragma once

#include <string>
#include <string_view>

#include "Event/recordset.h"

namespace fmzt {

class EventIdRecordSet {
public:
    EventIdRecordSet(const OdbcConnection& connection, const DataSourceTraits& traits,
                     std::string_view table);

    // The query without condition; true when a row was found.
    bool open() { return rows_.open(); }
    void fetchFirst() { rows_.fetchFirst(); }
    const std::string& currentEventId() const { return rows_.value(0).text; }
    // Writes text back as the row's CURRENT_EVENT_ID (optimistic update).
    void storeCurrentEventId(std::string_view text);

private:
    Recordset rows_;
};

}  // namespace fmzt
