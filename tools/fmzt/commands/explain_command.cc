// fmzt explain: a dry run of the module's pipeline for one request. It runs
// the module's own sequence of steps (runSteps, so it cannot disagree with
// the module) and after each step says, in the operator's terms, what the
// step looked at and what it decided (explain_narration.h). The module's
// own detail records (the host log at level 3, kept in a file of its own)
// show only with --verbose. The database is never touched and the
// operator's log file is never written.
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
#include "explain_narration.h"
#include "flist_file.h"
#include "pcm.h"
#include "quiet_stdout.h"

namespace fmzt::tool {
namespace {

// Records of the host log that only repeat the request or the path walked.
bool isNoise(const std::string& text) {
    // Each prefix is matched only at the very start of a record's text, which printRecord passes
    // in without its four-character level label; a record that carries one of these phrases later
    // on is still printed.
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
        // mkstemp fills in the XXXXXX and creates the file. Only the name is needed, since the
        // host log is set by path, so the descriptor is closed at once.
        char name[] = "/tmp/fmzt-explain-XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) {
            close(fd);
        }
        path_ = name;
        int32_t error = 0;
        // From here on the host log goes to this file at debug level, which is what lets takeNew
        // hand each step its detail records; the error that pinlog_path_set reports is not
        // checked.
        pinlog_path_set(path_.c_str(), &error);
        pin_err_set_level(PIN_ERR_LEVEL_DEBUG);
    }
    ~StepLog() {
        int32_t error = 0;
        // The log is pointed at /dev/null before the file is removed, so records written after
        // this object is gone are discarded instead of reaching the removed path.
        pinlog_path_set("/dev/null", &error);
        std::remove(path_.c_str());
    }
    // Not copyable: two copies would each reset the log and remove the same file when destroyed.
    StepLog(const StepLog&) = delete;
    StepLog& operator=(const StepLog&) = delete;

    // The records written since the last call, as the file holds them.
    std::string takeNew() {
        // The file is reopened on each call, so one that cannot be opened simply yields no detail.
        std::FILE* file = std::fopen(path_.c_str(), "r");
        if (file == nullptr) {
            return {};
        }
        // The log only grows, so starting at the byte count already taken returns just the records
        // written since. For example, after a first call reads 300 bytes, offset_ is 300 and the
        // next call starts there.
        std::fseek(file, offset_, SEEK_SET);
        std::string text;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
            text.append(buffer, n);
        }
        offset_ += static_cast<long>(text.size());
        std::fclose(file);
        return text;
    }

    // Prints the records' texts, indented under "module detail:".
    static void printRecords(const std::string& text) {
        if (text.empty()) {
            return;
        }
        std::cout << "  module detail:\n";
        std::string record;
        std::size_t pos = 0;
        while (pos < text.size()) {
            std::size_t end = text.find('\n', pos);
            end = end == std::string::npos ? text.size() : end;
            const std::string line = text.substr(pos, end - pos);
            pos = end + 1;
            // A line that opens with '[' and holds "] L" starts a new record. The record collected
            // so far is printed, and the new one is labelled with the two characters from the 'L'
            // on, so "[...] L3 ..." gives "L3: ". The rest of that header line is not kept.
            if (line.starts_with("[") && line.find("] L") != std::string::npos) {
                printRecord(record);
                record = line.substr(line.find("] L") + 2, 2) + ": ";
                continue;
            }
            // The first body line goes right after the label, because the record then still ends
            // with ": "; each later line is joined with a newline.
            record += (record.ends_with(": ") ? "" : "\n") + line;
        }
        printRecord(record);
    }

private:
    static void printRecord(const std::string& record) {
        // A record shorter than four characters has no label and text, such as the empty record
        // flushed at the first header. Noise is judged on the text after the label.
        if (record.size() < 4 || isNoise(record.substr(4))) {
            return;
        }
        std::string indented = "      " + record;
        for (std::size_t at = indented.find('\n'); at != std::string::npos;
             at = indented.find('\n', at + 1)) {
            // Continuation lines get ten spaces, the six of the first line plus the four of the
            // label, so they line up under the record's text.
            indented.insert(at + 1, "          ");
        }
        std::cout << indented << "\n";
    }

    std::string path_;
    long offset_ = 0;
};

void printLines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        std::cout << line << "\n";
    }
}

void printSelected(const char* label, const RuleSelection& selection, const RuleTable& rules) {
    std::string left;
    for (int32_t i = 0; i < rules.rowCount(); ++i) {
        if (isSelected(selection, i)) {
            left += (left.empty() ? "" : ", ") + ruleName(rules, i);
        }
    }
    std::cout << "  " << label << ": " << (left.empty() ? "none" : left) << "\n";
}

struct Options {
    std::optional<std::string> configDir;
    std::string objects;
    std::string request;
    bool verbose = false;
};

// Shows each step as the pipeline runs it: its title, what it looked at
// and decided, the rules it left, and with --verbose its detail records.
class ExplainObserver : public StepObserver {
public:
    ExplainObserver(const ConnectorSettings& settings, const RuleTable& rules, pcm_context_t ctx,
                    const pin_flist_t* in_flistp, StepLog& log, bool verbose)
        : settings_(settings),
          rules_(rules),
          ctx_(ctx),
          in_flistp_(in_flistp),
          log_(log),
          verbose_(verbose) {}

    // The title is printed before stdout is silenced so that it still shows; stdout stays silenced
    // while the step runs, until stepEnded resets quiet_.
    void stepStarts(Step step) override {
        std::cout << titleOf(step) << "\n";
        quiet_.emplace();
    }
    void stepEnded(Step step, const RuleSelection& selection) override {
        // The step's own records are taken first. The second takeNew below drops what the
        // narration's reads add, so --verbose shows only the module's detail.
        const std::string detail = log_.takeNew();
        // The narration reads the request again through the host library,
        // which writes records and lines of its own: neither is shown.
        std::vector<std::string> lines = narrate(step, selection);
        log_.takeNew();
        // stdout is restored only after narration, so the host library's own lines written during
        // it stay silenced while the narration lines still print.
        quiet_.reset();
        printLines(lines);
        if (step == Step::kClass) {
            printSelected("rules for that class (the class cell, cell 1, letter case aside)", selection,
                          rules_);
        } else if (step == Step::kAction || step == Step::kConstraints) {
            printSelected("rules left", selection, rules_);
        }
        if (verbose_) {
            StepLog::printRecords(detail);
        }
        // The selection this step left becomes the starting point that the next step's narration
        // walks.
        before_ = selection;
    }

private:
    std::vector<std::string> narrate(Step step, const RuleSelection& selection) const {
        std::vector<std::string> lines;
        // Visits only the rules the previous step left and passes whether this step's selection
        // still holds each one; rules dropped earlier are not narrated again.
        const auto eachRuleBefore = [&](auto explainRule) {
            for (int32_t i = 0; i < rules_.rowCount(); ++i) {
                if (isSelected(before_, i)) {
                    explainRule(i, isSelected(selection, i));
                }
            }
        };
        switch (step) {
            case Step::kUser:
                return explainUser(settings_, in_flistp_);
            case Step::kObject:
                return explainObject(in_flistp_);
            case Step::kAction:
                eachRuleBefore([&](int32_t i, bool kept) {
                    lines.push_back(explainAction(rules_, i, in_flistp_, kept));
                });
                break;
            case Step::kConstraints:
                eachRuleBefore([&](int32_t i, bool kept) {
                    for (std::string& line : explainConstraints(rules_, i, ctx_, in_flistp_, kept)) {
                        lines.push_back(std::move(line));
                    }
                });
                break;
            // The class and event steps have no per-rule narration: stepEnded shows the class
            // step's result with printSelected, and explain prints the event.
            case Step::kClass:
            case Step::kEvent:
                break;
        }
        return lines;
    }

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

    // These are references, so the settings, rules and log must outlive the observer, as they do
    // for the observer that explain creates.
    const ConnectorSettings& settings_;
    const RuleTable& rules_;
    pcm_context_t ctx_;
    const pin_flist_t* in_flistp_;
    StepLog& log_;
    bool verbose_;
    // Starts empty; the user, object and class steps never read it.
    RuleSelection before_;
    std::optional<QuietStdout> quiet_;
};

// Runs the steps and prints what each did; the exit status of the command.
int explain(const ConnectorSettings& settings, const RuleTable& rules, pcm_context_t ctx,
            const pin_flist_t* in_flistp, StepLog& log, bool verbose) {
    // runSteps fills ebuf, and its code is what the kError case reports.
    pin_errbuf_t ebuf{};
    ExplainObserver observer(settings, rules, ctx, in_flistp, log, verbose);
    // runSteps drives the observer through each step it reaches and returns how the pipeline
    // ended; only the kError ending makes the exit status 1.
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
            std::cout
                << "no event: the rule " << ruleName(rules, *outcome.rule)
                << " does not name its object and verb: its name.verb cell (cell 6) needs exactly one '.'\n";
            return 0;
        case StepsEnd::kEvent:
            break;
    }
    // Only the kEvent ending gets here, and it is the ending whose outcome carries an event.
    const Event& event = *outcome.event;
    std::cout << "event of the rule " << ruleName(rules, event.rule) << ", the first rule left:\n"
              << "  objName  = |" << event.objName << "|\n"
              << "  objVerb  = |" << event.objVerb << "|\n"
              << "  objKey   = |" << event.objKey << "|\n"
              << "  priority = |" << event.priority << "|\n"
              << "  comment  = |" << event.comment << "|\n";
    return 0;
}

int explainRequest(const Options& options) {
    // --config works by pointing ZT_PORTAL_PATH at the folder, replacing any value already set, so
    // findConnectorSettingsFile below searches there.
    if (options.configDir) {
        setenv("ZT_PORTAL_PATH", options.configDir->c_str(), 1);
    }
    // The log is set up before the request is read and the configuration is loaded, so their
    // records land in the detail shown under "configuration and rules".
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
        // stdout is silenced only for this block, and the rule table is loaded even when no
        // configuration was found.
        const QuietStdout quiet;
        const std::optional<std::string> configFile = findConnectorSettingsFile();
        // configured needs a settings file to be found and also accepted by loadConnectorSettings.
        configured = configFile && loadConnectorSettings(*configFile, settings);
        rules = loadRuleTable();
    }
    std::cout << "configuration and rules\n";
    const std::string detail = log.takeNew();
    if (configured) {
        std::cout << "  " << kRuleFileName << " holds " << rules->rowCount()
                  << (rules->rowCount() == 1 ? " rule" : " rules") << "\n";
    }
    // Without a configuration the detail is printed even without --verbose, so the operator sees
    // the module's records of the failed load.
    if (options.verbose || !configured) {
        StepLog::printRecords(detail);
    }
    if (!configured) {
        std::cout << "no event: the module would stop here, without a configuration\n";
        return 1;
    }

    // The context is opened only once the configuration is known, and it is closed on each return
    // below.
    const pcm_context_t ctx = pcm_context_open();
    std::vector<FlistPtr> objects;
    if (!options.objects.empty() && !readFlists(options.objects, objects, error)) {
        std::cerr << "fmzt explain: " << error << "\n";
        pcm_context_close(ctx);
        return 1;
    }
    for (const FlistPtr& object : objects) {
        pin_errbuf_t ebuf{};
        // Errors from adding an object are discarded; each object gets its own ebuf, so one failed
        // add does not affect the next.
        pcm_context_add_object(ctx, object.get(), &ebuf);
    }
    const int status = explain(settings, *rules, ctx, in_flistp.get(), log, options.verbose);
    pcm_context_close(ctx);
    return status;
}

}  // namespace

void addExplainCommand(CLI::App& fmzt, int& status) {
    // The options live in a shared_ptr so that the callback's copy keeps the fields CLI11 writes
    // into alive after this function returns. status is captured by reference and must outlive the
    // parse.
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
    command->add_flag("--verbose", options->verbose,
                      "also show the module's own detail records of each step");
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
