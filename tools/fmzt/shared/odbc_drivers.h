// The ODBC drivers fmzt sets data sources up with: the driver sections it
// writes into odbcinst.ini, the driver libraries they load, and the
// sections' text. The tests write their odbcinst.ini with these too, so
// that they run on the drivers as an operator's setup configures them.
#pragma once

#include <optional>
#include <string>

#include "ini_text.h"

namespace fmzt::tool {

// The driver sections that fmzt writes.
inline constexpr const char* kSqliteDriverSection = "FmZt SQLite3";
inline constexpr const char* kPostgresDriverSection = "FmZt PostgreSQL";

// The driver libraries behind them.
inline constexpr const char* kSqliteDriverFile = "libsqlite3odbc.so";
// The ANSI driver: the module's texts are 8-bit bytes, passed unconverted.
inline constexpr const char* kPostgresDriverFile = "psqlodbca.so";

// The full path of an ODBC driver library of the machine (e.g.
// "libsqlite3odbc.so"), looked for in the distribution's driver folders.
std::optional<std::string> installedDriver(const std::string& file);

// A driver section loading `library`, with CPTimeout and DontDLClose=1.
IniSection driverSection(const char* name, const std::string& library);
// A whole odbcinst.ini: [ODBC] with the driver manager's connection pooling
// on or off, then the driver sections of the libraries given, PostgreSQL's
// only when there is one.
std::string odbcinstText(bool pooling, const std::string& sqliteLibrary,
                         const std::optional<std::string>& postgresLibrary);

}  // namespace fmzt::tool
