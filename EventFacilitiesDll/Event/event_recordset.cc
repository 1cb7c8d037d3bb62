/*
 * Reads and writes event rows for one recording. openPendingDuplicate finds a pending row of the
 * same object name, key and verb, and keeps its identifier and priority. storePriority rewrites
 * that row only while it still reads as found. insertPending adds a new pending row and rechecks
 * the lookup when the insert is refused. The object name, key and verb kept by the lookup are
 * reused by both writes, so the lookup must come first. Each statement is built from a column
 * list, and its parameters are set by position in that same order.
 */
#include "Event/event_recordset.h"

#include <ctime>

#include "Event/database_error.h"
#include "Event/statement_text.h"
#include "Event/test_points.h"
#include "Event/write_check.h"

namespace fmzt {
namespace {

// These are positions in kColumns, so the order must match the names below.
enum Column : std::size_t { kId, kKey, kName, kVerb, kPriority, kTime, kStatus, kComment };

const std::vector<std::string> kColumns = {"EVENT_ID",       "OBJECT_KEY", "OBJECT_NAME",  "OBJECT_VERB",
                                           "EVENT_PRIORITY", "EVENT_TIME", "EVENT_STATUS", "EVENT_COMMENT"};

// A statement's columns and the parameter types of those columns.
struct ColumnList {
    std::vector<std::string> names;
    std::vector<ParameterType> types;

    void add(Column column, const std::vector<ParameterType>& tableTypes) {
        names.push_back(kColumns[column]);
        types.push_back(tableTypes[column]);
        // Only EVENT_TIME is bound as a timestamp; every other column is bound as text.
        types.back().timestamp = column == kTime;
    }
};

TextValue nonEmpty(std::string_view text) {
    return text.empty() ? TextValue() : TextValue(text);
}

}  // namespace

EventRecordSet::EventRecordSet(StoreSession& session, std::string table)
    : session_(session), table_(std::move(table)) {}

bool EventRecordSet::openPendingDuplicate(std::string_view objName, std::string_view objKey,
                                          std::string_view objVerb) {
    objName_ = objName;
    objKey_ = objKey;
    objVerb_ = objVerb;
    // Parameters 0 to 3 follow this order: name, key, verb, status.
    const std::vector<ParameterType>& tableTypes = session_.columnTypes(table_, kColumns);
    ColumnList conditions;
    for (const Column c : {kName, kKey, kVerb, kStatus}) {
        conditions.add(c, tableTypes);
    }
    PreparedStatement& lookup =
        session_.statement(selectStatement(table_, {kColumns[kId], kColumns[kPriority]}, conditions.names,
                                           session_.traits().identifierQuote),
                           conditions.types, 2);
    // A condition on the empty text compares with the empty text, not NULL.
    lookup.setText(0, objName_);
    lookup.setText(1, objKey_);
    lookup.setText(2, objVerb_);
    lookup.setText(3, std::string(kPendingStatus));
    if (!lookup.queryFirstRow()) {
        return false;
    }
    eventId_ = lookup.column(0);
    priority_ = lookup.column(1);
    return true;
}

bool EventRecordSet::holdsEventId(std::string_view eventId) {
    const std::vector<ParameterType>& tableTypes = session_.columnTypes(table_, kColumns);
    PreparedStatement& query = session_.statement(
        selectStatement(table_, {kColumns[kId]}, {kColumns[kId]}, session_.traits().identifierQuote),
        {tableTypes[kId]}, 1);
    query.setText(0, std::string(eventId));
    return query.queryFirstRow();
}

void EventRecordSet::storePriority(std::string_view priority) {
    const TextValue wanted = nonEmpty(priority);
    FMZT_TEST_POINT(kBeforeMergeUpdate);
    requireWritable(session_.traits(), table_);
    const std::vector<ParameterType>& tableTypes = session_.columnTypes(table_, kColumns);
    std::vector<ParameterType> types{tableTypes[kPriority]};
    std::vector<TextValue> values{wanted};
    std::vector<RowMatch> rowAsRead;
    // A value read as NULL is matched as NULL and takes no parameter, so types and values stay
    // aligned with the placeholders. With priority_ NULL, values holds six entries: the new
    // priority and five matches. The name, key and verb are texts, so an empty one is matched as
    // the empty text.
    const auto match = [&](Column column, const TextValue& read) {
        rowAsRead.push_back({kColumns[column], !read});
        if (read) {
            types.push_back(tableTypes[column]);
            values.push_back(read);
        }
    };
    match(kId, eventId_);
    match(kName, objName_);
    match(kKey, objKey_);
    match(kVerb, objVerb_);
    // Matching the status makes the update fail once the row is no longer pending.
    match(kStatus, std::string(kPendingStatus));
    match(kPriority, priority_);
    PreparedStatement& update = session_.statement(
        updateStatement(table_, {kColumns[kPriority]}, rowAsRead, session_.traits().identifierQuote), types,
        0);
    for (std::size_t i = 0; i < values.size(); ++i) {
        update.setText(i, values[i]);
    }
    requireOneRowChanged(update.change(), table_, Change::UpdateAsRead);
}

void EventRecordSet::insertPending(const EventRow& row) {
    requireWritable(session_.traits(), table_);
    const std::vector<ParameterType>& tableTypes = session_.columnTypes(table_, kColumns);
    // Indexed by Column. The time slot is only a placeholder: the row's time is bound with setTime
    // below.
    const TextValue texts[] = {nonEmpty(row.eventId),     nonEmpty(row.objKey),   nonEmpty(row.objName),
                               nonEmpty(row.objVerb),     nonEmpty(row.priority), TextValue(),
                               TextValue(kPendingStatus), nonEmpty(row.comment)};
    ColumnList columns;
    // These point into texts, which lives until the insert is done.
    std::vector<const TextValue*> values;
    for (std::size_t c = 0; c < kColumns.size(); ++c) {
        // Empty texts are left out of the insert, while EVENT_TIME is always in. With no priority
        // and no comment, but every other text set, six columns are inserted.
        if (c == kTime || texts[c]) {
            columns.add(static_cast<Column>(c), tableTypes);
            values.push_back(&texts[c]);
        }
    }
    PreparedStatement& insert = session_.statement(
        insertStatement(table_, columns.names, session_.traits().identifierQuote), columns.types, 0);
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (columns.types[i].timestamp) {
            insert.setTime(i, row.time);
        } else {
            insert.setText(i, *values[i]);
        }
    }
    try {
        requireOneRowChanged(insert.change(), table_, Change::Insert);
    } catch (const DatabaseError& error) {
        // The unique index of the pending rows refuses a second one: another
        // writer inserted the pending duplicate since the lookup. PostgreSQL
        // says so with SQLSTATE 23505, SQLite's driver with HY000 and its own
        // words, so the lookup, not the state, tells: when it finds the row
        // now, the event merges into it. Any other refusal (an identifier
        // stored already) stands.
        if (!error.connectionLost() && openPendingDuplicate(objName_, objKey_, objVerb_)) {
            // This keeps the driver's text and SQLSTATE. The lookup has just stored the
            // duplicate's identifier and priority for the merge.
            throw WriteConflict(error.what(), error.sqlstate());
        }
        throw;
    }
}

// localtime_r fills a tm the caller owns, and the fraction stays zero from the value
// initialisation.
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
