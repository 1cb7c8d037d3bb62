#include "Event/event_recordset.h"

#include <ctime>

namespace fmzt {
namespace {

enum Column : std::size_t { kId, kKey, kName, kVerb, kPriorityColumn, kTime, kStatus, kComment };

}  // namespace

EventRecordSet::EventRecordSet(const OdbcConnection& connection, const DataSourceTraits& traits,
                               std::string_view table)
    : rows_(connection, traits, table,
            {{"EVENT_ID", ColumnKind::Text},
             {"OBJECT_KEY", ColumnKind::Text},
             {"OBJECT_NAME", ColumnKind::Text},
             {"OBJECT_VERB", ColumnKind::Text},
             {"EVENT_PRIORITY", ColumnKind::Text},
             {"EVENT_TIME", ColumnKind::Timestamp},
             {"EVENT_STATUS", ColumnKind::Text},
             {"EVENT_COMMENT", ColumnKind::Text}}) {
    static_assert(kPriority == kPriorityColumn);
}

bool EventRecordSet::openPendingDuplicate(std::string_view objName, std::string_view objKey,
                                          std::string_view objVerb) {
    return rows_.open({{kName, std::string(objName)},
                       {kKey, std::string(objKey)},
                       {kVerb, std::string(objVerb)},
                       {kStatus, std::string(kPendingStatus)}});
}

void EventRecordSet::storePriority(std::string_view priority) {
    rows_.set(kPriority, FieldValue::ofText(priority));
    rows_.update();
}

void EventRecordSet::insertPending(const EventRow& row) {
    rows_.insert({FieldValue::ofText(row.eventId), FieldValue::ofText(row.objKey),
                  FieldValue::ofText(row.objName), FieldValue::ofText(row.objVerb),
                  FieldValue::ofText(row.priority), FieldValue::ofTime(row.time),
                  FieldValue::ofText(kPendingStatus), FieldValue::ofText(row.comment)});
}

SQL_TIMESTAMP_STRUCT localTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    SQL_TIMESTAMP_STRUCT t{};
    t.year = static_cast<SQLSMALLINT>(local.tm_year + 1900);
    t.month = static_cast<SQLUSMALLINT>(local.tm_mon + 1);
    t.day = static_cast<SQLUSMALLINT>(local.tm_mday);
    t.hour = static_cast<SQLUSMALLINT>(local.tm_hour);
    t.minute = static_cast<SQLUSMALLINT>(local.tm_min);
    t.second = static_cast<SQLUSMALLINT>(local.tm_sec);
    return t;
}

}  // namespace fmzt
