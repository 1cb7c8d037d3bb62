// The connector configuration: zenTavo.cnf, found through ZT_PORTAL_PATH
// on every request, and parsed again whenever the file found changed.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "infUtilities/table.h"

namespace fmzt {

inline constexpr const char* kConfigFileName = "zenTavo.cnf";
inline constexpr char kKeyValueSeparator = '=';

// The six keys, all required, in the order they are looked up.
inline constexpr const char* kDsnKey = "ODBC Name";
inline constexpr const char* kUserKey = "db user";
inline constexpr const char* kPasswordKey = "db password";
inline constexpr const char* kZentavoIdKey = "zentavo id";
inline constexpr const char* kLogLevelKey = "log level";
inline constexpr const char* kLogFileKey = "log file";
inline constexpr const char* kSettingKeys[] = {kDsnKey,       kUserKey,     kPasswordKey,
                                               kZentavoIdKey, kLogLevelKey, kLogFileKey};
// The optional key: the path of the spool file, or "off" (any letter
// case). Without it (or with an empty value) the spool lies beside the
// log file, as "<log file>.spool".
inline constexpr const char* kSpoolKey = "event spool";
inline constexpr const char* kSpoolOff = "off";
inline constexpr const char* kSpoolSuffix = ".spool";
// The optional key: the folder of the stats files, or "off" (any letter
// case). Without it (or with an empty value) the folder lies beside the
// log file, as "<log file>.stats".
inline constexpr const char* kStatsKey = "stats folder";
inline constexpr const char* kStatsOff = "off";
inline constexpr const char* kStatsSuffix = ".stats";

// What the log and the tools show in place of a password-like value.
inline constexpr const char* kMaskedValue = "****";

struct ConnectorSettings {
    TextTable table;  // the file as loaded
    std::string dsn;
    std::string dbUser;
    std::string dbPassword;
    std::string zentavoId;
    std::string logLevel;
    std::string logFile;
    std::optional<std::string> eventSpool;   // the key's value, when present
    std::optional<std::string> storeBudget;  // "database budget", when present
    std::optional<std::string> statsFolder;  // the key's value, when present
};

// The spool file the settings name, or nullopt when the spool is off.
std::optional<std::string> spoolPath(const ConnectorSettings& settings);
// The stats folder the settings name, or nullopt when stats are off.
std::optional<std::string> statsFolder(const ConnectorSettings& settings);
// A key that, with blanks and punctuation ignored and in any letter case,
// contains "password": "db password", but also "# db password",
// ";db password", "DB Password" or "db  password", which an operator
// may have commented out or mistyped and whose value is a password all
// the same.
bool isPasswordLikeKey(std::string_view key);

// The key as it may be shown: a password-like key cut behind the word
// "password" and followed by kMaskedValue when more stands there
// ("db password: s3cret" shows as "db password ****"); any other key as
// it is.
std::string shownKey(std::string_view key);

// The configuration table as it may be shown (log, tools): the row of
// "db password" left out, and every value of another password-like row
// replaced by kMaskedValue (the whole row when it has no "="), its key
// shown by shownKey.
TextTable shownConfiguration(const TextTable& table);

// What keeps the login of a loaded configuration from being used, or the
// empty text: a "db password" line too long to be read whole, or an empty
// "ODBC Name". Pure; configFile only names the file in the text.
std::string loginProblem(const TextTable& table, const std::string& configFile);

// Finds zenTavo.cnf, sets the host's log file and level, and logs the
// configuration (never a password). Null, with the reason logged at level
// 1, when ZT_PORTAL_PATH is unset, no entry holds the file, the file
// cannot be read (readTextFile), a key is missing, the "db password" line
// is too long to be read whole, or "ODBC Name" is empty; the host's log
// settings are then left as they were.
//
// The search runs on every call: it tries each ";"-separated entry of
// ZT_PORTAL_PATH in order as entry + "/zenTavo.cnf", one trailing "/" of
// the entry removed; the first regular file that opens wins. Entries are
// not trimmed; an empty entry gives "/zenTavo.cnf". Entries longer than
// 127 characters are skipped and those behind the 100th not searched (a
// warning names them when reached). The file found is parsed again only
// when it is not the one parsed last (see KeptFile); the settings and
// their log records come from the kept parse otherwise. Lines of the file
// that could not be loaded are logged at level 1 once per change of the
// file; a key on a line without "=" counts as missing. The settings stay
// valid as long as they are held. Thread-safe.
std::shared_ptr<const ConnectorSettings> readConnectorSettings();

// The two halves of readConnectorSettings that touch no log setting, for
// tools that read the configuration as the module does.
// The first file of the search, or nullopt with the reason logged.
std::optional<std::string> findConnectorSettingsFile();
// Loads the file and looks up the six keys; false with the reason logged.
bool loadConnectorSettings(const std::string& configFile, ConnectorSettings& out);

}  // namespace fmzt
