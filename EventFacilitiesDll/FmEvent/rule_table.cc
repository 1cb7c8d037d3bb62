#include "FmEvent/rule_table.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "infUtilities/kept_file.h"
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

// The rule file as last read, and what was said of it.
struct KeptRules {
    std::mutex mutex;
    KeptFile file;
    std::shared_ptr<const RuleTable> table = std::make_shared<const RuleTable>();
    std::string lastReason;  // why the file could not be read; empty while it is read
};

// Without its rules the module records nothing and answers success, so a
// file that cannot be read must be said at level 1; but once per change of
// the reason, not on every request of a host that runs for days.
void reportUnreadable(KeptRules& kept, const std::string& reason) {
    if (reason.empty() || reason == kept.lastReason) {
        kept.lastReason = reason;
        return;
    }
    kept.lastReason = reason;
    logMessage(PIN_ERR_LEVEL_ERROR, kSourceFile, __LINE__, kPipelineMessageSize,
               "ERROR : the rule file %s in the working directory %s cannot be read: %s; no event is "
               "recorded until it can",
               kRuleFileName, shownInLog(workingDirectory()).c_str(), reason.c_str());
}

}  // namespace

void parseRuleTable(RuleTable& out, std::string_view contents) {
    parseTable(out, contents, kRuleSeparator);
    out.compiled.clear();
    for (const TextTable::Row& row : out.rows) {
        out.compiled.push_back(
            {decimalValue(row.cell(kArrayFieldColumn)), compileConstraints(row.cell(kConstraintsColumn))});
    }
}

std::shared_ptr<const RuleTable> loadRuleTable() {
    static KeptRules kept;
    logMessage(PIN_ERR_LEVEL_ERROR, kSourceFile, __LINE__, kPipelineMessageSize, "the file to open is : %s\n",
               kRuleFileName);
    std::shared_ptr<const RuleTable> table;
    {
        const std::lock_guard<std::mutex> lock(kept.mutex);
        switch (kept.file.refresh(kRuleFileName)) {
            case KeptFile::Outcome::kUnchanged:
                break;
            case KeptFile::Outcome::kRead: {
                auto loaded = std::make_shared<RuleTable>();
                parseRuleTable(*loaded, kept.file.contents());
                std::fputs("\n", stdout);
                for (const std::string& message : overflowMessages(kRuleFileName, *loaded)) {
                    logMessage(PIN_ERR_LEVEL_ERROR, kSourceFile, __LINE__, kPipelineMessageSize, "%s",
                               message.c_str());
                }
                kept.table = std::move(loaded);
                break;
            }
            case KeptFile::Outcome::kUnreadable:
                std::fputs("impossible to read the file\n", stdout);
                kept.table = std::make_shared<const RuleTable>();
                break;
        }
        reportUnreadable(kept, kept.file.reason());
        table = kept.table;
    }
    if (isLogged(PIN_ERR_LEVEL_DEBUG)) {
        logMessage(PIN_ERR_LEVEL_DEBUG, kSourceFile, __LINE__, kPipelineMessageSize, "%s",
                   dumpTable(*table).c_str());
    }
    return table;
}

}  // namespace fmzt
