// fmzt explain: a dry run of the module's pipeline for one request. It runs
// the module's own sequence of steps (runSteps, so it cannot disagree with
// the module) with the host log at level 3 in a file of its own, and after
// each step shows the rules still selected and the step's own detail
// records. The database is never touched and the operator's log file is
// never written.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>

#include "FmEvent/connector_settings.h"
#include "FmEvent/pipeline.h"
#include "FmEvent/rule_table.h"
#include "commands.h"
#include "flist_file.h"
#include "pcm.h"
#include "quiet_stdout.h"

namespace fmzt::tool {
namespace {

// Records of the host log that only repeat the request or the path walked.
bool isNoise(const std::string& text) {
    for (const char* prefix :
         {"in_flistp = ", "the return flist is ", "retrieve value : start", "isConstraintSatisfied : start",
          "traitment of the first component", "****************"}) {
        if (text.starts_with(prefix)) {
            return true;
        }
    }
    return false;
}

// The host log of the dry run, read back step by step.
class StepLog {
public:
    StepLog() {
        char name[] = "/tmp/fmzt-explain-XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) {
            close(fd);
        }
        path_ = name;
        int32_t error = 0;
        pinlog_path_set(path_.c_str(), &error);
        pin_err_set_level(PIN_ERR_LEVEL_DEBUG);
    }
    ~StepLog() {
        int32_t error = 0;
        pinlog_path_set("/dev/null", &error);
        std::remove(path_.c_str());
    }
    StepLog(const StepLog&) = delete;
    StepLog& operator=(const StepLog&) = delete;

    // Prints the record texts written since the last call, indented.
    void printNew() {
        std::FILE* file = std::fopen(path_.c_str(), "r");
        if (file == nullptr) {
            return;
        }
        std::fseek(file, offset_, SEEK_SET);
        std::string text;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
            text.append(buffer, n);
        }
        offset_ += static_cast<long>(text.size());
        std::fclose(file);
        printRecords(text);
    }

private:
    static void printRecords(const std::string& text) {
        std::string record;
        std::size_t pos = 0;
        while (pos < text.size()) {
            std::size_t end = text.find('\n', pos);
            end = end == std::string::npos ? text.size() : end;
            const std::string line = text.substr(pos, end - pos);
            pos = end + 1;
            if (line.starts_with("[") && line.find("] L") != std::string::npos) {
                printRecord(record);
                record = line.substr(line.find("] L") + 2, 2) + ": ";
                continue;
            }
            record += (record.ends_with(": ") ? "" : "\n") + line;
        }
        printRecord(record);
    }

    static void printRecord(const std::string& record) {
        if (record.size() < 4 || isNoise(record.substr(4))) {
            return;
        }
        std::string indented = "    " + record;
        for (std::size_t at = indented.find('\n'); at != std::string::npos;
             at = indented.find('\n', at + 1)) {
            indented.insert(at + 1, "        ");
        }
        std::cout << indented << "\n";
    }

    std::string path_;
    long offset_ = 0;
};

void printSelected(int step, const RuleSelection& selection, const RuleTable& rules) {
    std::cout << "  rules left after step " << step << ":";
    bool any = false;
    for (int32_t i = 0; i < rules.rowCount(); ++i) {
        if (isSelected(selection, i)) {
            std::cout << " " << i << " (" << kRuleFileName << ":"
                      << rules.rows[static_cast<std::size_t>(i)].lineNumber << ")";
            any = true;
        }
    }
    std::cout << (any ? "" : " none") << "\n";
}

struct Options {
    std::optional<std::string> configDir;
    std::string objects;
    std::string request;
};

// Shows each step as the pipeline runs it: its title, its detail records
// and the rules it left.
class ExplainObserver : public StepObserver {
public:
    ExplainObserver(const RuleTable& rules, StepLog& log) : rules_(rules), log_(log) {}

    void stepStarts(Step step) override {
        std::cout << titleOf(step) << "\n";
        quiet_.emplace();
    }
    void stepEnded(Step step, const RuleSelection& selection) override {
        quiet_.reset();
        log_.printNew();
        if (step == Step::kClass || step == Step::kAction || step == Step::kConstraints) {
            printSelected(static_cast<int>(step), selection, rules_);
        }
    }

private:
    static const char* titleOf(Step step) {
        switch (step) {
            case Step::kUser:
                return "step 1, the user";
            case Step::kObject:
                return "step 2, the object";
            case Step::kClass:
                return "step 3, the storable class";
            case Step::kAction:
                return "step 4, the action";
            case Step::kConstraints:
                return "step 5, the constraints";
            case Step::kEvent:
                return "step 6, the event";
        }
        return "";
    }

    const RuleTable& rules_;
    StepLog& log_;
    std::optional<QuietStdout> quiet_;
};

// Runs the steps and prints what each did; the exit status of the command.
int explain(const ConnectorSettings& settings, const RuleTable& rules, pcm_context_t ctx,
            const pin_flist_t* in_flistp, StepLog& log) {
    pin_errbuf_t ebuf{};
    ExplainObserver observer(rules, log);
    const StepsOutcome outcome = runSteps(settings, rules, ctx, in_flistp, &ebuf, &observer);
    switch (outcome.end) {
        case StepsEnd::kConnectorUser:
            std::cout << "no event: the change was made by the connector's own user (" << settings.zentavoId
                      << ")\n";
            return 0;
        case StepsEnd::kError:
            std::cout << "no event: the host would receive an error (code " << ebuf.code << ")\n";
            return 1;
        case StepsEnd::kNoRule:
            std::cout << "no event: no rule is left\n";
            return 0;
        case StepsEnd::kNoEvent:
            std::cout << "no event: rule " << *outcome.rule << " does not name its object and verb\n";
            return 0;
        case StepsEnd::kEvent:
            break;
    }
    const Event& event = *outcome.event;
    std::cout << "event of rule " << event.rule << " (" << kRuleFileName << ":"
              << rules.rows[static_cast<std::size_t>(event.rule)].lineNumber << "):\n"
              << "  objName  = |" << event.objName << "|\n"
              << "  objVerb  = |" << event.objVerb << "|\n"
              << "  objKey   = |" << event.objKey << "|\n"
              << "  priority = |" << event.priority << "|\n"
              << "  comment  = |" << event.comment << "|\n";
    return 0;
}

int explainRequest(const Options& options) {
    if (options.configDir) {
        setenv("ZT_PORTAL_PATH", options.configDir->c_str(), 1);
    }
    StepLog log;
    std::string error;
    const FlistPtr in_flistp = readOneFlist(options.request, error);
    if (!in_flistp) {
        std::cerr << "fmzt explain: " << error << "\n";
        return 1;
    }
    ConnectorSettings settings;
    std::shared_ptr<const RuleTable> rules;
    bool configured = false;
    {
        const QuietStdout quiet;
        const std::optional<std::string> configFile = findConnectorSettingsFile();
        configured = configFile && loadConnectorSettings(*configFile, settings);
        rules = loadRuleTable();
    }
    std::cout << "configuration and rules\n";
    log.printNew();
    if (!configured) {
        std::cout << "no event: the module would stop here, without a configuration\n";
        return 1;
    }

    const pcm_context_t ctx = pcm_context_open();
    std::vector<FlistPtr> objects;
    if (!options.objects.empty() && !readFlists(options.objects, objects, error)) {
        std::cerr << "fmzt explain: " << error << "\n";
        pcm_context_close(ctx);
        return 1;
    }
    for (const FlistPtr& object : objects) {
        pin_errbuf_t ebuf{};
        pcm_context_add_object(ctx, object.get(), &ebuf);
    }
    const int status = explain(settings, *rules, ctx, in_flistp.get(), log);
    pcm_context_close(ctx);
    return status;
}

}  // namespace

void addExplainCommand(CLI::App& fmzt, int& status) {
    auto options = std::make_shared<Options>();
    CLI::App* command =
        fmzt.add_subcommand("explain", "Show, step by step, what the module would do with a request.");
    command
        ->add_option("--config", options->configDir,
                     "the folder of zenTavo.cnf (default: through ZT_PORTAL_PATH)")
        ->type_name("DIR");
    command
        ->add_option("--objects", options->objects,
                     "objects the host can read (existence tests), in the flist text form")
        ->type_name("FILE");
    command->add_option("REQUEST_FILE", options->request, "the request, in the flist text form")
        ->type_name("")
        ->required();
    command->footer(
        "Shows what the module would do with the request, without touching the\n"
        "database: the rules each step keeps and why, then the event that would be\n"
        "recorded or why none would. event_code.txt is read from the working\n"
        "directory, as the module reads it. Exit status 0 when the request was\n"
        "explained, event or not, 1 when a file cannot be read or the module would\n"
        "end in an error, 2 on wrong usage.");
    command->callback([options, &status] { status = explainRequest(*options); });
}

}  // namespace fmzt::tool
