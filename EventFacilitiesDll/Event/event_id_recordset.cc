#include "Event/event_id_recordset.h"

namespace fmzt {

EventIdRecordSet::EventIdRecordSet(const OdbcConnection& connection, const DataSourceTraits& traits,
                                   std::string_view table)
    : rows_(connection, traits, table, {{"CURRENT_EVENT_ID", ColumnKind::Text}}) {}

void EventIdRecordSet::storeCurrentEventId(std::string_view text) {
    rows_.set(0, FieldValue::ofText(text));
    rows_.update();
}

}  // namespace fmzt
