#include "Event/event_id_recordset.h"

#include "Event/statement_text.h"
#include "Event/write_check.h"

namespace fmzt {
namespace {

const std::vector<std::string> kColumns = {"CURRENT_EVENT_ID"};

}  // namespace

EventIdRecordSet::EventIdRecordSet(StoreSession& session, std::string table)
    : session_(session), table_(std::move(table)) {}

bool EventIdRecordSet::open() {
    PreparedStatement& query =
        session_.statement(selectStatement(table_, kColumns, {}, session_.traits().identifierQuote), {}, 1);
    if (!query.queryFirstRow()) {
        return false;
    }
    read_ = query.column(0);
    return true;
}

void EventIdRecordSet::storeCurrentEventId(std::string_view text) {
    requireWritable(session_.traits(), table_);
    const ParameterType type = session_.columnTypes(table_, kColumns)[0];
    std::vector<ParameterType> types{type};
    if (read_) {
        types.push_back(type);
    }
    PreparedStatement& update = session_.statement(
        updateStatement(table_, kColumns, {{kColumns[0], !read_}}, session_.traits().identifierQuote), types,
        0);
    update.setText(0, text.empty() ? TextValue() : TextValue(text));
    if (read_) {
        update.setText(1, read_);
    }
    requireOneRowChanged(update.change(), table_, Change::UpdateAsRead);
}

}  // namespace fmzt
