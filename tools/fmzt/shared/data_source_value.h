// A value of a data source as the driver manager and its drivers read it
// (SQLGetPrivateProfileString on "odbc.ini": the file ODBCINI names, then
// the one in ODBCSYSINI's folder).
//
// The installer library keeps each file it has read by name and
// modification time: read before an edit in the same second, a file reads
// as it was. Read a data source after it was written and connected to, not
// before.
#pragma once

#include <optional>
#include <string>

namespace fmzt::tool {

// The value of key in data source dsn, or nullopt when it has none.
std::optional<std::string> dataSourceValue(const std::string& dsn, const std::string& key);

}  // namespace fmzt::tool
