// EventRecordSet: the recordset over TAVO_EVENTS (the store's table name),
// its eight columns in the order EVENT_ID, OBJECT_KEY, OBJECT_NAME,
// OBJECT_VERB, EVENT_PRIORITY, EVENT_TIME, EVENT_STATUS, EVENT_COMMENT.
// Made for one recording.
#pragma once

#include <string>
#include <string_view>

#include "Event/recordset.h"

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
    EventRecordSet(const OdbcConnection& connection, const DataSourceTraits& traits, std::string_view table);

    // The lookup: pending rows of this object name, key and verb. True when
    // one was found (the first the query returns).
    bool openPendingDuplicate(std::string_view objName, std::string_view objKey, std::string_view objVerb);
    // The query without condition, for the column types of an insert; its
    // first row is fetched and not used.
    void openAll() { rows_.open(); }
    const std::string& priority() const { return rows_.value(kPriority).text; }
    // Writes priority back as the found row's EVENT_PRIORITY (the empty
    // text as NULL), if the row is still as read.
    void storePriority(std::string_view priority);
    // A pending row; empty texts are left out of the insert.
    void insertPending(const EventRow& row);

private:
    static constexpr std::size_t kPriority = 4;
    Recordset rows_;
};

// The host's local time now, to the second.
SQL_TIMESTAMP_STRUCT localTimeNow();

}  // namespace fmzt
