#include "FmEvent/rule_table.h"

#include <unistd.h>

#include <mutex>
#include <string>

#include "infUtilities/log_message.h"
#include "infUtilities/text.h"
#include "pcm.h"

namespace fmzt {

namespace {

constexpr const char* kSourceFile = "EventFacilitiesDll/FmEvent";

std::string workingDirectory() {
    char path[4096];
    return ::getcwd(path, sizeof path) != nullptr ? path : "(unknown)";
}

// Without its rules the module records nothing and answers success, so a
// file that cannot be read must be said at level 1; but once per change of
// the reason, not on every request of a host that runs for days.
void reportUnreadable(const TextFile& file) {
    static std::mutex mutex;
    static std::string lastReason;  // empty while the file is read
    const std::lock_guard<std::mutex> lock(mutex);
    if (file.read()) {
        lastReason.clear();
        return;
    }
    if (file.reason == lastReason) {
        return;
    }
    lastReason = file.reason;
    logMessage(PIN_ERR_LEVEL_ERROR, kSourceFile, __LINE__, kPipelineMessageSize,
               "ERROR : the rule file %s in the working directory %s cannot be read: %s; no event is "
               "recorded until it can",
               kRuleFileName, shownInLog(workingDirectory()).c_str(), file.reason.c_str());
}

}  // namespace

void loadRuleTable(RuleTable& out) {
    logMessage(PIN_ERR_LEVEL_ERROR, kSourceFile, __LINE__, kPipelineMessageSize, "the file to open is : %s\n",
               kRuleFileName);
    TextFile file;
    loadTable(kRuleFileName, out, kRuleSeparator, &file);
    reportUnreadable(file);
    for (const TextTable::RefusedLine& line : out.refused) {
        logMessage(PIN_ERR_LEVEL_ERROR, kSourceFile, __LINE__, kPipelineMessageSize, "%s",
                   refusalMessage(kRuleFileName, line).c_str());
    }
    logMessage(PIN_ERR_LEVEL_DEBUG, kSourceFile, __LINE__, kPipelineMessageSize, "%s",
               dumpTable(out).c_str());
}

}  // namespace fmzt
