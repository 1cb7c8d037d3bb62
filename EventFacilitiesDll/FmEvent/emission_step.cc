// Step 6: the event of the first rule left, recorded in TAVO_EVENTS.
#include <ctime>
#include <string>

#include "Event/event_store.h"
#include "FmEvent/steps.h"
#include "Stats/process_stats.h"
#include "infUtilities/host_call.h"
#include "infUtilities/log_message.h"
#include "infUtilities/poid_text.h"
#include "infUtilities/text.h"

namespace fmzt {
namespace {

constexpr const char* kSourceFile = "EventFacilitiesDll/FmEvent";
constexpr const char* kCounterTable = "TAVO_CURRENT_EVENT_ID";
constexpr const char* kEventsTable = "TAVO_EVENTS";

// Kept from one request to the next; only nextEventId writes it.
std::string& eventIdentifier() {
    static std::string eventId;
    return eventId;
}

// One value of the event, from the rule or the request.
void logItem(int line, const char* format, const std::string& value) {
    logShown(PIN_ERR_LEVEL_DEBUG, kSourceFile, line, kPipelineMessageSize, format, value);
}

}  // namespace

// The store already logged why at level 3; at the usual levels 1 and 2 the
// loss would be invisible, so say what an operator needs to replay it.
void logNotRecorded(const Event& event) {
    stats::countEvent(stats::EventOutcome::kLost);
    logMessage(PIN_ERR_LEVEL_ERROR, kSourceFile, __LINE__, kPipelineMessageSize,
               "EVENT NOT RECORDED : objName = |%s| objKey = |%s| objVerb = |%s| priority = |%s| "
               "line = %d",
               shownInLog(event.objName).c_str(), shownInLog(event.objKey).c_str(),
               shownInLog(event.objVerb).c_str(), shownInLog(event.priority).c_str(), event.rule);
}

std::optional<int32_t> firstSelectedRule(const RuleSelection& selection, const RuleTable& rules) {
    for (int32_t i = 0; i < rules.rowCount(); ++i) {
        if (isSelected(selection, i)) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<Event> buildEvent(const RuleTable& rules, int32_t rule, const pin_flist_t* in_flistp,
                                pin_errbuf_t* ebufp) {
    const TextTable::Row& row = rules.rows[static_cast<std::size_t>(rule)];
    Event event;
    event.rule = rule;
    event.changeTime = std::time(nullptr);

    FieldList nameVerb(2, 128);
    split(nameVerb, row.cell(kNameVerbColumn), kNameVerbSeparator);
    if (isLogged(PIN_ERR_LEVEL_DEBUG)) {
        logMessage(PIN_ERR_LEVEL_DEBUG, kSourceFile, __LINE__, kPipelineMessageSize, "%s",
                   dumpList(nameVerb).c_str());
    }
    // Without exactly one "." the cell does not say which part is the
    // object name and which the verb; a guess would send the connector an
    // event it cannot route, so the event is not recorded and says why.
    if (nameVerb.count != 2 || nameVerb.overflow) {
        logMessage(PIN_ERR_LEVEL_ERROR, kSourceFile, __LINE__, kPipelineMessageSize,
                   "ERROR for the line i = %d : |%s| must hold the object name and the verb joined "
                   "by one '.', event not recorded",
                   rule, shownInLog(row.cell(kNameVerbColumn)).c_str());
        return std::nullopt;
    }
    event.objName = nameVerb.at(0);
    event.objVerb = nameVerb.at(1);
    event.priority = row.cell(kPriorityColumn);
    event.comment = row.cell(kCommentColumn);

    const int32_t keyField = decimalValue(row.cell(kKeyFieldColumn));
    logMessage(PIN_ERR_LEVEL_DEBUG, kSourceFile, __LINE__, kPipelineMessageSize, "field = %d", keyField);
    const auto* keyPoid = FMZT_HOST_CALL_ALLOWED(ebufp)
                              ? static_cast<const pin_poid_t*>(pini_flist_get(
                                    in_flistp, PIN_MAKE_FLD(PIN_FLDT_POID, keyField), 0, 0, 0, ebufp))
                              : nullptr;
    if (PIN_ERR_IS_ERR(ebufp) || keyPoid == nullptr) {
        logMessage(PIN_ERR_LEVEL_ERROR, kSourceFile, __LINE__, kPipelineMessageSize,
                   "field %d can't be found in the in_flist", keyField);
    }
    event.objKey = poidToKey(poidToText(keyPoid, ebufp));

    logItem(__LINE__, "objName = |%s|\n", event.objName);
    logItem(__LINE__, "objVerb = |%s|\n", event.objVerb);
    logItem(__LINE__, "objKey = |%s|\n", event.objKey);
    logItem(__LINE__, "priority = |%s|\n", event.priority);
    logItem(__LINE__, "comment = |%s|\n", event.comment);
    return event;
}

bool recordEvent(const Event& event, std::string* allocatedId, std::string* rowEventId) {
    const stats::Timer storeTime(stats::Histogram::kStore);
    EventStore& store = EventStore::instance();
    std::string& eventId = eventIdentifier();
    if (allocatedId != nullptr) {
        allocatedId->clear();
    }
    if (!store.setTable(kCounterTable) || !store.nextEventId(eventId)) {
        return false;
    }
    logItem(__LINE__, "eventId = |%s|\n", eventId);
    if (allocatedId != nullptr) {
        *allocatedId = eventId;
    }
    if (!store.setTable(kEventsTable) || !store.sendEvent(eventId, event.objName, event.objKey, event.objVerb,
                                                          event.priority, event.comment, rowEventId)) {
        return false;
    }
    // The connection stays open for the next request: connecting costs
    // more than the whole event.
    return true;
}

}  // namespace fmzt
