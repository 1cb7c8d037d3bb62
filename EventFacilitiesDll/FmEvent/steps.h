// Steps 1 to 6 of the pipeline, each working on the RuleSelection. They
// log as they go (source "EventFacilitiesDll/FmEvent", 1024-byte message
// buffer) and are shared by the module and `fmzt explain`.
#pragma once

#include <ctime>
#include <optional>
#include <string>

#include "FmEvent/rule_table.h"
#include "pcm.h"

namespace fmzt {

enum class UserCheck { kOtherUser, kConnectorUser, kError };

// Step 1: is the change made by the connector's own user (zentavoId)?
// kError leaves the fetch's or the conversion's error in ebufp.
UserCheck checkUser(const std::string& zentavoId, const pin_flist_t* in_flistp, pin_errbuf_t* ebufp);

// Step 2: the storable class, the second token of the object's POID text;
// nullopt with the fetch's error in ebufp when PIN_FLD_POID is absent.
std::optional<std::string> storableClass(const pin_flist_t* in_flistp, pin_errbuf_t* ebufp);

// Step 3: selects the rules of the class, ignoring ASCII letter case.
void selectByClass(RuleSelection& selection, const RuleTable& rules, const std::string& storableClass);

// Step 4: keeps the rules whose action letter matches the element count
// of their array field.
void determineAction(RuleSelection& selection, const RuleTable& rules, const pin_flist_t* in_flistp,
                     pin_errbuf_t* ebufp);

// Step 5: keeps the rules all of whose constraints hold.
void filterOnConstraints(RuleSelection& selection, const RuleTable& rules, pcm_context_t ctxp,
                         const pin_flist_t* in_flistp, pin_errbuf_t* ebufp);

// What step 6 records for the first rule left.
struct Event {
    int32_t rule = 0;
    std::string objName;
    std::string objVerb;
    std::string objKey;
    std::string priority;
    std::string comment;
    std::time_t changeTime = 0;  // when the request came in
};

// Step 6, first half: the first rule still selected, if any.
std::optional<int32_t> firstSelectedRule(const RuleSelection& selection, const RuleTable& rules);

// Step 6, second half: the event of that rule; nullopt (logged at level 1)
// when its object name and verb cannot be told apart. A missing key field
// leaves its error in ebufp and gives an event with an empty key.
std::optional<Event> buildEvent(const RuleTable& rules, int32_t rule, const pin_flist_t* in_flistp,
                                pin_errbuf_t* ebufp);

// Step 6, last: allocates an identifier and records or merges the event;
// the store's connection stays open for the next request. False when a
// store operation failed (the store logged why at level 3); allocatedId,
// when given, then holds the identifier handed out before recording
// failed, or is empty. On success rowEventId, when given, holds the
// EVENT_ID of the row that holds the event: the allocated identifier for a
// new row, the pending row's when the event merged into it.
bool recordEvent(const Event& event, std::string* allocatedId = nullptr, std::string* rowEventId = nullptr);

// The record of an event that is lost: level 1, with what an operator
// needs to replay it.
void logNotRecorded(const Event& event);

}  // namespace fmzt
