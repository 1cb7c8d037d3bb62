#include "FmEvent/pipeline.h"

#include <mutex>
#include <optional>

#include "Event/event_store.h"
#include "FmEvent/circuit_breaker.h"
#include "FmEvent/request_outcome.h"
#include "FmEvent/spool_step.h"
#include "FmEvent/store_budget.h"
#include "Stats/process_stats.h"
#include "infUtilities/host_call.h"
#include "infUtilities/log_message.h"

namespace fmzt {
namespace {

constexpr const char* kSourceFile = "EventFacilitiesDll/FmEvent";
constexpr const char* kEventsTable = "TAVO_EVENTS";
constexpr const char* kEndBanner = "****************END*************";

void logText(int32_t level, int line, const char* text) {
    logMessage(level, kSourceFile, line, kPipelineMessageSize, "%s", text);
}

void buildReturnFlist(pin_flist_t** ret_flistpp, pin_errbuf_t* ebufp) {
    logText(PIN_ERR_LEVEL_DEBUG, __LINE__, kEndBanner);
    if (PIN_ERR_IS_ERR(ebufp)) {
        pin_err_log_ebuf(PIN_ERR_LEVEL_ERROR,
                         "error buffer detected prior to building returnFlist : ebufp dump", kSourceFile,
                         __LINE__, ebufp);
        PIN_ERR_CLEAR_ERR(ebufp);
    }
    pin_flist_t* r_flistp = FMZT_HOST_CALL_ALLOWED(ebufp) ? pin_flist_create(ebufp) : nullptr;
    if (PIN_ERR_IS_ERR(ebufp) || r_flistp == nullptr) {
        *ret_flistpp = nullptr;
        pin_flist_destroy(r_flistp, nullptr);
        pin_err_log_ebuf(PIN_ERR_LEVEL_ERROR, "error while creating return flist", kSourceFile, __LINE__,
                         ebufp);
        logText(PIN_ERR_LEVEL_DEBUG, __LINE__, "ERROR ENCOUNTERED WHILE BUILDING RETURN FLIST");
        return;
    }
    *ret_flistpp = r_flistp;
    PIN_ERR_CLEAR_ERR(ebufp);
    pin_log_flist(PIN_ERR_LEVEL_DEBUG, "op_do_custom_opcode return flist", kSourceFile, __LINE__, r_flistp);
    logText(PIN_ERR_LEVEL_DEBUG, __LINE__, kEndBanner);
}

// Where the request's event goes: the store, when it is connected and no
// older event for its data source waits in the spool; else the spool.
struct Delivery {
    EventSpool* spool = nullptr;  // null when the spool is off
    std::string dataSource;
    bool storeConnected = false;
    bool spoolEmpty = true;
    // The end of the store's time for the request: the host waits for the
    // store no longer than that, and an event not recorded by then goes to
    // the spool.
    EventStore::Clock::time_point storeDeadline;
};

// Step 6, last: records the event or spools it. False when the store
// failed on it: the request then ends at once, as a failed recording did.
bool deliverEvent(const Event& event, const Delivery& delivery) {
    const bool inBudget = EventStore::Clock::now() < delivery.storeDeadline;
    if (delivery.storeConnected && delivery.spoolEmpty && inBudget) {
        std::string allocatedId;
        if (recordEvent(event, &allocatedId)) {
            return true;
        }
        spoolEvent(delivery.spool, event, delivery.dataSource, allocatedId);
        return false;
    }
    return spoolOrRecord(delivery.spool, event, delivery.dataSource, delivery.storeConnected && inBudget);
}

// Steps 1 to 6 once the configuration, the rules and the store are ready.
// False when the request ends early (the error, if any, stays in ebufp).
bool runAndRecord(const ConnectorSettings& settings, const RuleTable& rules, const Delivery& delivery,
                  pcm_context_t ctxp, const pin_flist_t* in_flistp, pin_errbuf_t* ebufp) {
    const StepsOutcome outcome = runSteps(settings, rules, ctxp, in_flistp, ebufp);
    countStepsEnd(outcome.end);
    switch (outcome.end) {
        case StepsEnd::kError:
        case StepsEnd::kConnectorUser:
            return false;
        case StepsEnd::kNoRule:
        case StepsEnd::kNoEvent:
            return true;
        case StepsEnd::kEvent:
            break;
    }
    return deliverEvent(*outcome.event, delivery);
}

void runPipeline(pcm_context_t ctxp, const pin_flist_t* in_flistp, pin_flist_t** ret_flistpp,
                 pin_errbuf_t* ebufp) {
    if (PIN_ERR_IS_ERR(ebufp)) {
        return;
    }
    const stats::RequestScope requestStats(ebufp);
    PIN_ERR_CLEAR_ERR(ebufp);
    *ret_flistpp = nullptr;

    const std::shared_ptr<const ConnectorSettings> settings = readConnectorSettings();
    if (!settings) {
        return;
    }
    const std::shared_ptr<const RuleTable> rules = loadRuleTable();
    stats::useFolder(statsFolder(*settings), settings->dsn);

    EventStore& store = EventStore::instance();
    store.replaceSettings(settings->dsn, settings->dbUser, settings->dbPassword, kEventsTable);
    Delivery delivery;
    delivery.spool = processSpool(spoolPath(*settings));
    delivery.dataSource = settings->dsn;
    delivery.storeDeadline = EventStore::Clock::now() + parseStoreBudget(settings->storeBudget).value;
    store.beginRequest(delivery.storeDeadline);
    const struct RequestEnd {
        EventStore& store;
        ~RequestEnd() { store.endRequest(); }
    } requestEnd{store};
    // While the breaker is open the request does not touch the network and
    // logs nothing of the store; an event goes to the spool.
    const BreakerTurn turn(settings->dsn, delivery.spool != nullptr);
    delivery.storeConnected = turn.mayUseStore() && store.connect();
    if (!delivery.storeConnected && turn.mayUseStore() && delivery.spool == nullptr) {
        // The store logged why at level 3 only; at the usual levels 1 and 2
        // an event lost with the database would go unseen. The request is
        // shown whole, since no rule was looked at yet, so it can be replayed.
        pin_log_flist(PIN_ERR_LEVEL_ERROR,
                      "do_custom_opcode : event store not connected, request not examined : in_flistp",
                      kSourceFile, __LINE__, in_flistp);
        return;
    }
    if (!delivery.storeConnected && turn.mayUseStore()) {
        logText(PIN_ERR_LEVEL_WARNING, __LINE__,
                "do_custom_opcode : event store not connected, an event of this request goes to the spool");
    } else if (delivery.storeConnected && delivery.spool != nullptr) {
        delivery.spoolEmpty = replayAtRequestStart(*delivery.spool, settings->dsn);
    }

    logText(PIN_ERR_LEVEL_ERROR, __LINE__, "do_custom_opcode : start");
    logText(PIN_ERR_LEVEL_DEBUG, __LINE__, "****************START*************\n");
    pin_log_flist(PIN_ERR_LEVEL_DEBUG, "op_fm_zt_custom_opcode input : in_flistp", kSourceFile, __LINE__,
                  in_flistp);

    if (!runAndRecord(*settings, *rules, delivery, ctxp, in_flistp, ebufp)) {
        return;
    }
    if (!delivery.storeConnected) {
        // The host's answer to a request whose store did not connect: no
        // return flist and no error, whether an event was spooled or not.
        if (PIN_ERR_IS_ERR(ebufp)) {
            pin_err_log_ebuf(PIN_ERR_LEVEL_ERROR,
                             "error buffer detected, event store not connected : ebufp dump", kSourceFile,
                             __LINE__, ebufp);
            PIN_ERR_CLEAR_ERR(ebufp);
        }
        return;
    }
    buildReturnFlist(ret_flistpp, ebufp);
}

// Tells the observer, if any, of each step; a no-op otherwise.
class Announce {
public:
    explicit Announce(StepObserver* observer) : observer_(observer) {}
    void starts(Step step) const {
        if (observer_ != nullptr) {
            observer_->stepStarts(step);
        }
    }
    void ended(Step step, const RuleSelection& selection) const {
        if (observer_ != nullptr) {
            observer_->stepEnded(step, selection);
        }
    }

private:
    StepObserver* observer_;
};

}  // namespace

StepsOutcome runSteps(const ConnectorSettings& settings, const RuleTable& rules, pcm_context_t ctxp,
                      const pin_flist_t* in_flistp, pin_errbuf_t* ebufp, StepObserver* observer) {
    const Announce announce(observer);
    RuleSelection selection;

    announce.starts(Step::kUser);
    const UserCheck user = checkUser(settings.zentavoId, in_flistp, ebufp);
    announce.ended(Step::kUser, selection);
    if (user != UserCheck::kOtherUser) {
        return StepsOutcome{
            user == UserCheck::kConnectorUser ? StepsEnd::kConnectorUser : StepsEnd::kError, {}, {}};
    }

    announce.starts(Step::kObject);
    const std::optional<std::string> objectClass = storableClass(in_flistp, ebufp);
    announce.ended(Step::kObject, selection);
    if (!objectClass) {
        return StepsOutcome{StepsEnd::kError, {}, {}};
    }

    selection.assign(kRuleSelectionSize, 0);
    announce.starts(Step::kClass);
    selectByClass(selection, rules, *objectClass);
    announce.ended(Step::kClass, selection);

    announce.starts(Step::kAction);
    determineAction(selection, rules, in_flistp, ebufp);
    announce.ended(Step::kAction, selection);

    announce.starts(Step::kConstraints);
    filterOnConstraints(selection, rules, ctxp, in_flistp, ebufp);
    announce.ended(Step::kConstraints, selection);

    announce.starts(Step::kEvent);
    logText(PIN_ERR_LEVEL_DEBUG, __LINE__, "****************STEP 6*************");
    StepsOutcome outcome;
    outcome.rule = firstSelectedRule(selection, rules);
    if (!outcome.rule) {
        logText(PIN_ERR_LEVEL_DEBUG, __LINE__, "NO LINE SELECTED, EVENT NO REPORTED TO ZENTAVO.");
        outcome.end = StepsEnd::kNoRule;
    } else {
        outcome.event = buildEvent(rules, *outcome.rule, in_flistp, ebufp);
        outcome.end = outcome.event ? StepsEnd::kEvent : StepsEnd::kNoEvent;
    }
    announce.ended(Step::kEvent, selection);
    return outcome;
}

void do_custom_opcode(pcm_context_t ctxp, const pin_flist_t* in_flistp, pin_flist_t** ret_flistpp,
                      pin_errbuf_t* ebufp) {
    // The store, its connection and the event identifier are shared by all
    // requests of the process, and the host may call from several threads.
    static std::mutex pipelineLock;
    const std::lock_guard<std::mutex> hold(pipelineLock);
    runPipeline(ctxp, in_flistp, ret_flistpp, ebufp);
}

}  // namespace fmzt
