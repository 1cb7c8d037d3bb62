// fmzt check: reads zenTavo.cnf and event_code.txt as the module reads
// them and prints every problem it would meet, one line each.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

#include "FmEvent/connector_settings.h"
#include "FmEvent/rule_table.h"
#include "check_messages.h"
#include "commands.h"
#include "config_check.h"
#include "database_check.h"
#include "infUtilities/table.h"
#include "infUtilities/text.h"
#include "infUtilities/text_file.h"
#include "pcm.h"
#include "rule_check.h"

namespace fmzt::tool {
namespace {

namespace fs = std::filesystem;

struct CheckOptions {
    std::optional<fs::path> configDir;
    fs::path rulesFile = kRuleFileName;
    bool database = false;
};

// The zenTavo.cnf that the module would read: the one its own search finds
// through ZT_PORTAL_PATH, else the one in the working directory. The
// search logs why it found nothing; here the command says that itself,
// so the host's log is silenced first.
fs::path defaultConfigFile() {
    pin_err_set_level(PIN_ERR_LEVEL_NONE);
    const std::optional<std::string> found = findConnectorSettingsFile();
    return found ? fs::path(*found) : fs::path(kConfigFileName);
}

// Why the host library could not open the file for appending (creating
// it), as far as this process can tell; empty when it could.
std::string whyNotWritable(const fs::path& file) {
    std::error_code error;
    if (fs::exists(file, error)) {
        return ::access(file.c_str(), W_OK) == 0 ? "" : std::strerror(errno);
    }
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    if (!fs::is_directory(folder, error)) {
        return "its folder " + folder.string() + " does not exist";
    }
    return ::access(folder.c_str(), W_OK | X_OK) == 0
               ? ""
               : "its folder " + folder.string() + ": " + std::strerror(errno);
}

// What the file system says of "log file": the module would write its
// records into its own rules or configuration, or could not log at all.
// A relative path counts from the working directory, as the module's
// does from the host's.
void checkLogFile(Findings& out, std::string_view configText, const fs::path& configFile,
                  const fs::path& rulesFile) {
    TextTable table;
    parseTable(table, configText, kKeyValueSeparator);
    const auto row = std::find_if(table.rows.begin(), table.rows.end(),
                                  [](const TextTable::Row& r) { return isEqual(r.cell(0), kLogFileKey); });
    if (row == table.rows.end() || row->columnCount() < 2 || row->cell(1).empty()) {
        return;
    }
    const fs::path logFile = row->cell(1);
    std::error_code ignored;
    if (fs::is_directory(logFile, ignored)) {
        out.push_back(message::logFileIsDirectory(row->lineNumber));
    } else if (fs::equivalent(logFile, rulesFile, ignored)) {
        out.push_back(message::logFileIsRuleFile(row->lineNumber, rulesFile.string()));
    } else if (fs::equivalent(logFile, configFile, ignored)) {
        out.push_back(message::logFileIsConfigFile(row->lineNumber));
    } else if (const std::string problem = whyNotWritable(logFile); !problem.empty()) {
        out.push_back(message::logFileNotWritable(row->lineNumber, problem));
    }
    sortByLine(out);
}

// What the file system says of "stats folder": the module makes the
// folder (one level) and a file in it, and when it cannot, logs so at level
// 1 and counts nothing. "off" and an empty value need no folder.
void checkStatsFolder(Findings& out, std::string_view configText) {
    TextTable table;
    parseTable(table, configText, kKeyValueSeparator);
    const auto row = std::find_if(table.rows.begin(), table.rows.end(),
                                  [](const TextTable::Row& r) { return isEqual(r.cell(0), kStatsKey); });
    if (row == table.rows.end() || row->columnCount() < 2 || row->cell(1).empty() ||
        isEqualNoCase(row->cell(1), kStatsOff)) {
        return;
    }
    const fs::path folder = row->cell(1);
    std::error_code error;
    std::string problem;
    if (fs::exists(folder, error) && !fs::is_directory(folder, error)) {
        problem = "it is not a folder";
    } else if (fs::is_directory(folder, error)) {
        problem = ::access(folder.c_str(), W_OK | X_OK) == 0 ? "" : std::strerror(errno);
    } else {
        problem = whyNotWritable(folder);
    }
    if (!problem.empty()) {
        out.push_back(message::statsFolderNotUsable(row->lineNumber, problem));
    }
    sortByLine(out);
}

// Prints the findings of one file and its summary; true when it has an
// error. The file is read as the module reads it: a FIFO, a directory or
// a file beyond the size limit is an error, never waited on.
template <typename Check>
bool checkFile(const fs::path& file, Check check) {
    const TextFile text = readTextFile(file.string());
    const Findings findings = text.read() ? check(text.contents) : Findings{message::cannotRead(text.reason)};
    const std::string name = file.string();
    for (const Finding& finding : findings) {
        std::cout << formatFinding(name, finding) << "\n";
    }
    std::cout << formatSummary(name, findings) << "\n";
    return hasError(findings);
}

// Prints the findings about the database that the configuration's login
// reaches, under the name "data source NAME"; true when there is an error.
bool checkDatabaseOf(const fs::path& configFile) {
    const TextFile text = readTextFile(configFile.string());
    TextTable table;
    if (text.read()) {
        parseTable(table, text.contents, kKeyValueSeparator);
    }
    const std::string* dsn = findValue(table, kDsnKey, 0, 1);
    const std::string* user = findValue(table, kUserKey, 0, 1);
    const std::string* password = findValue(table, kPasswordKey, 0, 1);
    if (!text.read() || dsn == nullptr || user == nullptr || password == nullptr ||
        !loginProblem(table, configFile.string()).empty()) {
        std::cout << "data source: not checked: " << configFile.string()
                  << " gives no complete login (ODBC Name, db user, db password)\n";
        return true;
    }
    const Findings findings = checkDatabase({*dsn, *user, *password});
    const std::string name = "data source " + *dsn;
    for (const Finding& finding : findings) {
        std::cout << formatFinding(name, finding) << "\n";
    }
    std::cout << formatSummary(name, findings) << "\n";
    return hasError(findings);
}

int check(const CheckOptions& options) {
    const fs::path configFile =
        options.configDir ? (*options.configDir / kConfigFileName).lexically_normal() : defaultConfigFile();
    const bool configErrors = checkFile(configFile, [&](std::string_view contents) {
        Findings findings = checkConfig(contents);
        checkLogFile(findings, contents, configFile, options.rulesFile);
        checkStatsFolder(findings, contents);
        return findings;
    });
    const bool ruleErrors = checkFile(options.rulesFile, checkRules);
    const bool databaseErrors = options.database && checkDatabaseOf(configFile);
    return configErrors || ruleErrors || databaseErrors ? 1 : 0;
}

}  // namespace

void addCheckCommand(CLI::App& fmzt, int& status) {
    auto options = std::make_shared<CheckOptions>();
    CLI::App* command = fmzt.add_subcommand("check", "Find mistakes in zenTavo.cnf and event_code.txt.");
    command
        ->add_option("--config", options->configDir,
                     "the folder of zenTavo.cnf (default: the first ZT_PORTAL_PATH entry that holds it, "
                     "else the current folder)")
        ->type_name("DIR");
    command
        ->add_option("RULES_FILE", options->rulesFile,
                     "the rule table (default: ./event_code.txt, which the module reads from its working "
                     "folder)")
        ->type_name("");
    command->add_flag("--db", options->database,
                      "also connect with the data source and login of zenTavo.cnf and check the tables, "
                      "columns, counter row, pending index and rights the module uses, without changing any "
                      "data");
    command->footer(
        "Reads zenTavo.cnf and the rule table as the module reads them and prints\n"
        "each problem as FILE:LINE: error|warning: MESSAGE, then a summary per file.\n"
        "Exit status 0 when there is no error (warnings allowed), 1 when there is one,\n"
        "2 on wrong usage.");
    command->callback([options, &status] { status = check(*options); });
}

}  // namespace fmzt::tool
