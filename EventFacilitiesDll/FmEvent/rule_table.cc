#include "FmEvent/rule_table.h"

#include <cstdio>
#include <mutex>

#include "infUtilities/kept_file.h"
#include "infUtilities/log_message.h"
#include "infUtilities/text.h"
#include "pcm.h"

namespace fmzt {

namespace {

constexpr const char* kSourceFile = "EventFacilitiesDll/FmEvent";

struct KeptRules {
    std::mutex mutex;
    KeptFile file;
    std::shared_ptr<const RuleTable> table = std::make_shared<const RuleTable>();
};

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
        table = kept.table;
    }
    if (isLogged(PIN_ERR_LEVEL_DEBUG)) {
        logMessage(PIN_ERR_LEVEL_DEBUG, kSourceFile, __LINE__, kPipelineMessageSize, "%s",
                   dumpTable(*table).c_str());
    }
    return table;
}

}  // namespace fmzt
