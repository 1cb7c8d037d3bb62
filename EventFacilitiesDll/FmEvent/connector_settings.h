// The connector configuration: zenTavo.cnf, found through ZT_PORTAL_PATH
// and read again on every request.
#pragma once

#include <string>
#include <string_view>

#include "infUtilities/table.h"

namespace fmzt {

struct ConnectorSettings {
    TextTable table;  // the file as loaded
    std::string dsn;
    std::string dbUser;
    std::string dbPassword;
    std::string zentavoId;
    std::string logLevel;
    std::string logFile;
};

// Finds and reads zenTavo.cnf, sets the host's log file and level, and logs
// the configuration (never the password). False, with the reason logged at
// level 1, when ZT_PORTAL_PATH is unset, no entry holds the file, or a key
// is missing.
bool readConnectorSettings(ConnectorSettings& out);

}  // namespace fmzt
