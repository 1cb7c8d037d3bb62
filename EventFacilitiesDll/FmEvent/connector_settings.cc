#include "FmEvent/connector_settings.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>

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

bool fileOpens(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        return false;
    }
    std::fclose(file);
    return true;
}

// The first directory of the list that holds a readable configuration
// file, or the empty text.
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
        if (fileOpens(path)) {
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

// The configuration as the log shows it: every row but the password's.
std::string dumpWithoutPassword(const TextTable& table) {
    TextTable shown;
    for (const TextTable::Row& row : table.rows) {
        if (!isEqual(row.cell(0), kPasswordKey)) {
            shown.rows.push_back(row);
        }
    }
    return dumpTable(shown);
}

}  // namespace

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

// Fills the six settings from the table; the first key that has no value,
// or null when all have one.
const char* lookUpSettings(ConnectorSettings& out) {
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
            return key;
        }
        out.*field = *value;
    }
    return nullptr;
}

void logOverflow(const std::string& configFile, const TextTable& table) {
    for (const std::string& message : overflowMessages(configFile, table)) {
        logMessage(PIN_ERR_LEVEL_ERROR, kSourceFile, __LINE__, kPipelineMessageSize, "%s", message.c_str());
    }
}

void logMissingKey(const std::string& configFile, const char* key) {
    logMessage(PIN_ERR_LEVEL_ERROR, kSourceFile, __LINE__, kPipelineMessageSize,
               "ERROR = problem about the file zentavo.cnf");
    // A line holding the key but no "=" gives it no value either.
    logMessage(PIN_ERR_LEVEL_ERROR, kSourceFile, __LINE__, kPipelineMessageSize,
               "the key \"%s\" has no value in %s", key, configFile.c_str());
}

// The configuration file as last parsed, with what every request logs of
// it.
struct KeptSettings {
    std::mutex mutex;
    KeptFile file;
    std::shared_ptr<const ConnectorSettings> settings;  // null when a key is missing
    const char* missingKey = kDsnKey;
    std::string shown;  // the level 1 dump
};

// The settings of the file found, parsed again only when it changed; null
// with the missing key logged.
std::shared_ptr<const ConnectorSettings> keptSettings(const std::string& configFile, std::string& shown) {
    static KeptSettings kept;
    const std::lock_guard<std::mutex> lock(kept.mutex);
    const KeptFile::Outcome outcome = kept.file.refresh(configFile);
    if (outcome != KeptFile::Outcome::kUnchanged) {
        auto settings = std::make_shared<ConnectorSettings>();
        if (outcome == KeptFile::Outcome::kRead) {
            parseTable(settings->table, kept.file.contents(), kKeyValueSeparator);
            std::fputs("\n", stdout);
            logOverflow(configFile, settings->table);
        } else {
            std::fputs("impossible to read the file\n", stdout);
        }
        kept.missingKey = lookUpSettings(*settings);
        kept.shown = dumpWithoutPassword(settings->table);
        kept.settings = kept.missingKey == nullptr ? std::move(settings) : nullptr;
    }
    if (kept.missingKey != nullptr) {
        logMissingKey(configFile, kept.missingKey);
        return nullptr;
    }
    shown = kept.shown;
    return kept.settings;
}

}  // namespace

bool loadConnectorSettings(const std::string& configFile, ConnectorSettings& out) {
    out = ConnectorSettings{};
    loadTable(configFile, out.table, kKeyValueSeparator);
    logOverflow(configFile, out.table);
    const char* missingKey = lookUpSettings(out);
    if (missingKey != nullptr) {
        logMissingKey(configFile, missingKey);
        return false;
    }
    return true;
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
    logMessage(PIN_ERR_LEVEL_DEBUG, kSourceFile, __LINE__, kPipelineMessageSize,
               "no problem about the file config.\ndsn = %s\ndbUser = %s\nzentavoId = %s\n"
               "logLevel = %s\n",
               settings->dsn.c_str(), settings->dbUser.c_str(), settings->zentavoId.c_str(),
               settings->logLevel.c_str());
    return settings;
}

}  // namespace fmzt
