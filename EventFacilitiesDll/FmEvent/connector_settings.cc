#include "FmEvent/connector_settings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "FmEvent/store_budget.h"
#include "infUtilities/kept_file.h"
#include "infUtilities/log_message.h"
#include "infUtilities/text.h"
#include "pcm.h"

namespace fmzt {

namespace {

constexpr const char* kSourceFile = "EventFacilitiesDll/FmEvent";

constexpr const char* kPathVariable = "ZT_PORTAL_PATH";
constexpr char kPathListSeparator = ';';
constexpr char kDirectorySeparator = '/';

// The search path list holds 100 entries of at most 127 characters. An
// entry beyond the 100th is not searched; a longer entry is skipped, never
// cut, since a cut entry would name another directory.
constexpr int32_t kMaxPathEntries = 100;
constexpr std::size_t kMaxPathEntryLength = 127;

// Sets the host's log file. The host may keep the address of the text, and
// a thread logging through it may still read an earlier one while a new
// one is set, so every path given is kept for the life of the process (a
// set's elements never move).
void setHostLogFile(const std::string& path) {
    static std::mutex mutex;
    static std::set<std::string> paths;
    const std::lock_guard<std::mutex> lock(mutex);
    const std::string& kept = *paths.insert(path).first;
    int32_t ignored = 0;
    pinlog_path_set(kept.c_str(), &ignored);
}

// The first directory of the list that holds a readable configuration
// file, or the empty text. A directory, FIFO or device of that name is
// passed over like a missing file: it can never be read as one.
std::string findConfigFile(const char* pathList) {
    // Fields as wide as the whole list: a long entry is seen whole, to be
    // skipped below.
    FieldList entries(kMaxPathEntries, std::string_view(pathList).size() + 1);
    split(entries, pathList, kPathListSeparator);
    for (int32_t i = 0; i < entries.count; ++i) {
        std::string entry = entries.at(i);
        if (entry.size() > kMaxPathEntryLength) {
            logMessage(PIN_ERR_LEVEL_WARNING, kSourceFile, __LINE__, kPipelineMessageSize,
                       "%s entry %d is longer than %zu characters and is not searched.", kPathVariable, i + 1,
                       kMaxPathEntryLength);
            continue;
        }
        if (!entry.empty() && entry.back() == kDirectorySeparator) {
            entry.pop_back();
        }
        std::string path = entry + kDirectorySeparator + kConfigFileName;
        if (probeTextFile(path).read()) {
            return path;
        }
    }
    if (entries.overflow) {
        logMessage(PIN_ERR_LEVEL_WARNING, kSourceFile, __LINE__, kPipelineMessageSize,
                   "%s holds more than %d entries; those behind the %dth are not searched.", kPathVariable,
                   kMaxPathEntries, kMaxPathEntries);
    }
    return {};
}

// The configuration error every request ends with, then what is wrong.
void logConfigError(int line, const std::string& detail) {
    logMessage(PIN_ERR_LEVEL_ERROR, kSourceFile, line, kPipelineMessageSize,
               "ERROR = problem about the file zentavo.cnf");
    logMessage(PIN_ERR_LEVEL_ERROR, kSourceFile, line, kPipelineMessageSize, "%s",
               shownInLog(detail).c_str());
}

// The line of the key's first row, when that line was too long to load
// whole: its value is then only the first piece of what was written.
std::optional<int> cutLineOf(const TextTable& table, std::string_view key) {
    for (const TextTable::Row& row : table.rows) {
        if (isEqual(row.cell(0), key)) {
            const bool cut = std::find(table.cutLines.begin(), table.cutLines.end(), row.lineNumber) !=
                             table.cutLines.end();
            return cut ? std::optional<int>(row.lineNumber) : std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

namespace {

// Where the word "password" ends in key, letter case, blanks and
// punctuation ignored; nullopt when the key holds no such word.
std::optional<std::size_t> passwordWordEnd(std::string_view key) {
    constexpr std::string_view kWord = "password";
    std::string letters;
    std::vector<std::size_t> positions;  // of each letter in key
    for (std::size_t i = 0; i < key.size(); ++i) {
        const char c = key[i];
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            letters.push_back(c);
        } else if (c >= 'A' && c <= 'Z') {
            letters.push_back(static_cast<char>(c - 'A' + 'a'));
        } else {
            continue;
        }
        positions.push_back(i);
    }
    const std::size_t found = letters.find(kWord);
    if (found == std::string::npos) {
        return std::nullopt;
    }
    return positions[found + kWord.size() - 1] + 1;
}

}  // namespace

bool isPasswordLikeKey(std::string_view key) {
    return passwordWordEnd(key).has_value();
}

std::string shownKey(std::string_view key) {
    const std::optional<std::size_t> end = passwordWordEnd(key);
    if (!end || key.find_first_not_of(" \t", *end) == std::string_view::npos) {
        return std::string(key);
    }
    return std::string(key.substr(0, *end)) + " " + kMaskedValue;
}

std::string loginProblem(const TextTable& table, const std::string& configFile) {
    // A cut password would log in as someone else, or not at all, and an
    // empty data source name makes the driver manager write the whole
    // connection string, password included, into a file of that name.
    if (const std::optional<int> line = cutLineOf(table, kPasswordKey)) {
        return "the key \"db password\" in " + configFile + " is on line " + std::to_string(*line) +
               ", longer than 2047 characters: the password does not fit whole";
    }
    const std::string* dsn = findValue(table, kDsnKey, 0, 1);
    if (dsn != nullptr && dsn->empty()) {
        return "the key \"ODBC Name\" is empty in " + configFile + ": a data source name is needed";
    }
    return {};
}

TextTable shownConfiguration(const TextTable& table) {
    TextTable shown;
    for (const TextTable::Row& row : table.rows) {
        if (isEqual(row.cell(0), kPasswordKey)) {
            continue;
        }
        TextTable::Row copy = row;
        if (isPasswordLikeKey(row.cell(0))) {
            copy.cells[0] = shownKey(row.cell(0));
            // Without "=" the one cell is the whole line, value included.
            for (std::size_t i = copy.cells.size() > 1 ? 1 : 0; i < copy.cells.size(); ++i) {
                copy.cells[i] = kMaskedValue;
            }
        }
        shown.rows.push_back(std::move(copy));
    }
    return shown;
}

std::optional<std::string> findConnectorSettingsFile() {
    const char* pathList = std::getenv(kPathVariable);
    if (pathList == nullptr) {
        logMessage(PIN_ERR_LEVEL_ERROR, kSourceFile, __LINE__, kPipelineMessageSize,
                   "ERROR : the environment variable %s has not been found.", kPathVariable);
        return std::nullopt;
    }
    std::string configFile = findConfigFile(pathList);
    if (configFile.empty()) {
        logMessage(PIN_ERR_LEVEL_ERROR, kSourceFile, __LINE__, kPipelineMessageSize,
                   "ERROR : the %s file has not been found in the paths defined by %s.", kConfigFileName,
                   kPathVariable);
        return std::nullopt;
    }
    return configFile;
}

namespace {

// Fills the six settings from the loaded table; what stops the requests
// (a key without a value, a login that cannot be used), or the empty text.
std::string settingsProblem(const std::string& configFile, ConnectorSettings& out) {
    const struct {
        const char* key;
        std::string ConnectorSettings::*field;
    } keys[] = {
        {kDsnKey, &ConnectorSettings::dsn},
        {kUserKey, &ConnectorSettings::dbUser},
        {kPasswordKey, &ConnectorSettings::dbPassword},
        {kZentavoIdKey, &ConnectorSettings::zentavoId},
        {kLogLevelKey, &ConnectorSettings::logLevel},
        {kLogFileKey, &ConnectorSettings::logFile},
    };
    for (const auto& [key, field] : keys) {
        const std::string* value = findValue(out.table, key, 0, 1);
        if (value == nullptr) {
            // A line holding the key but no "=" gives it no value either.
            return "the key \"" + std::string(key) + "\" has no value in " + configFile;
        }
        out.*field = *value;
    }
    if (const std::string* spool = findValue(out.table, kSpoolKey, 0, 1)) {
        out.eventSpool = *spool;
    }
    if (const std::string* budget = findValue(out.table, kStoreBudgetKey, 0, 1)) {
        out.storeBudget = *budget;
    }
    if (const std::string* folder = findValue(out.table, kStatsKey, 0, 1)) {
        out.statsFolder = *folder;
    }
    return loginProblem(out.table, configFile);
}

void logOverflow(const std::string& configFile, const TextTable& table) {
    for (const std::string& message : overflowMessages(configFile, table)) {
        logMessage(PIN_ERR_LEVEL_ERROR, kSourceFile, __LINE__, kPipelineMessageSize, "%s", message.c_str());
    }
}

// Logged once per change of the file: the requests go on with the budget
// used in its place.
void logBudgetProblem(const std::string& configFile, const ConnectorSettings& settings) {
    const std::string problem = parseStoreBudget(settings.storeBudget).problem;
    if (!problem.empty()) {
        logMessage(PIN_ERR_LEVEL_WARNING, kSourceFile, __LINE__, kPipelineMessageSize, "%s: \"%s\": %s",
                   configFile.c_str(), kStoreBudgetKey, problem.c_str());
    }
}

std::string unreadable(const std::string& configFile, const std::string& reason) {
    return configFile + " cannot be read: " + reason;
}

// The configuration file as last parsed, with what every request logs of
// it.
struct KeptSettings {
    std::mutex mutex;
    KeptFile file;
    std::shared_ptr<const ConnectorSettings> settings;  // null when `problem` is set
    std::string problem;                                // what stops every request
    std::string shown;                                  // the level 1 dump
};

// The settings of the file found, parsed again only when it changed; null
// with the problem logged.
std::shared_ptr<const ConnectorSettings> keptSettings(const std::string& configFile, std::string& shown) {
    static KeptSettings kept;
    const std::lock_guard<std::mutex> lock(kept.mutex);
    switch (kept.file.refresh(configFile)) {
        case KeptFile::Outcome::kUnchanged:
            break;
        case KeptFile::Outcome::kRead: {
            auto settings = std::make_shared<ConnectorSettings>();
            parseTable(settings->table, kept.file.contents(), kKeyValueSeparator);
            std::fputs("\n", stdout);
            logOverflow(configFile, settings->table);
            kept.problem = settingsProblem(configFile, *settings);
            logBudgetProblem(configFile, *settings);
            kept.shown = dumpTable(shownConfiguration(settings->table));
            kept.settings = kept.problem.empty() ? std::move(settings) : nullptr;
            break;
        }
        case KeptFile::Outcome::kUnreadable:
            std::fputs("impossible to read the file\n", stdout);
            kept.problem = unreadable(configFile, kept.file.reason());
            kept.settings = nullptr;
            break;
    }
    if (!kept.problem.empty()) {
        logConfigError(__LINE__, kept.problem);
        return nullptr;
    }
    shown = kept.shown;
    return kept.settings;
}

}  // namespace

bool loadConnectorSettings(const std::string& configFile, ConnectorSettings& out) {
    out = ConnectorSettings{};
    TextFile file;
    if (!loadTable(configFile, out.table, kKeyValueSeparator, &file)) {
        logConfigError(__LINE__, unreadable(configFile, file.reason));
        return false;
    }
    logOverflow(configFile, out.table);
    if (const std::string problem = settingsProblem(configFile, out); !problem.empty()) {
        logConfigError(__LINE__, problem);
        return false;
    }
    return true;
}

std::optional<std::string> spoolPath(const ConnectorSettings& settings) {
    const std::string value = settings.eventSpool.value_or("");
    if (value.empty()) {
        return settings.logFile + kSpoolSuffix;
    }
    return isEqualNoCase(value, kSpoolOff) ? std::nullopt : std::optional<std::string>(value);
}

std::optional<std::string> statsFolder(const ConnectorSettings& settings) {
    const std::string value = settings.statsFolder.value_or("");
    if (value.empty()) {
        return settings.logFile + kStatsSuffix;
    }
    return isEqualNoCase(value, kStatsOff) ? std::nullopt : std::optional<std::string>(value);
}

std::shared_ptr<const ConnectorSettings> readConnectorSettings() {
    const std::optional<std::string> configFile = findConnectorSettingsFile();
    if (!configFile) {
        return nullptr;
    }
    std::string shown;
    std::shared_ptr<const ConnectorSettings> settings = keptSettings(*configFile, shown);
    if (!settings) {
        return nullptr;
    }

    setHostLogFile(settings->logFile);
    pin_err_set_level(decimalValue(settings->logLevel));

    logMessage(PIN_ERR_LEVEL_ERROR, kSourceFile, __LINE__, kPipelineMessageSize, "%s", shown.c_str());
    if (isLogged(PIN_ERR_LEVEL_DEBUG)) {
        logMessage(PIN_ERR_LEVEL_DEBUG, kSourceFile, __LINE__, kPipelineMessageSize,
                   "no problem about the file config.\ndsn = %s\ndbUser = %s\nzentavoId = %s\n"
                   "logLevel = %s\n",
                   shownInLog(settings->dsn).c_str(), shownInLog(settings->dbUser).c_str(),
                   shownInLog(settings->zentavoId).c_str(), shownInLog(settings->logLevel).c_str());
    }
    return settings;
}

}  // namespace fmzt
