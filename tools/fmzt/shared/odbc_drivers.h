// The ODBC drivers fmzt sets data sources up with: the driver sections it
// writes into odbcinst.ini, the driver libraries they load, and the
// sections' text. The tests write their odbcinst.ini with these too, so
// that they run on the drivers as an operator's setup configures them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ini_text.h"

namespace fmzt::tool {

// The driver sections that fmzt writes.
inline constexpr const char* kSqliteDriverSection = "FmZt SQLite3";
inline constexpr const char* kPostgresDriverSection = "FmZt PostgreSQL";
inline constexpr const char* kMariaDbDriverSection = "FmZt MariaDB";

// The driver libraries behind them.
inline constexpr const char* kSqliteDriverFile = "libsqlite3odbc.so";
// The ANSI driver: the module's texts are 8-bit bytes, passed unconverted.
inline constexpr const char* kPostgresDriverFile = "psqlodbca.so";
// MariaDB Connector/ODBC: one library for the ANSI and the wide calls; the
// ANSI calls pass the module's bytes through in the connection's utf8mb4.
inline constexpr const char* kMariaDbDriverFile = "libmaodbc.so";
// The MariaDB driver's "Option" flag that makes an UPDATE count the rows it
// matched, as the other databases do, instead of the rows whose values it
// changed: the store checks that each of its updates met exactly one row,
// also one that already held the values written.
inline constexpr int kMariaDbFoundRows = 2;

// A driver the machine has registered with the driver manager (the
// packages' entries in the system's odbcinst.ini): its name and library as
// registered, which Debian gives as a bare file name ("libmaodbc.so").
struct RegisteredDriver {
    std::string name;
    std::string library;
};

// The machine's registered drivers, read through unixODBC's installer
// library (SQLGetInstalledDrivers) in a child process. The driver manager
// reads ODBCSYSINI once per process and takes every file name holding
// "odbcinst" for the odbcinst.ini of that folder: read here, the machine's
// file would become this process's for good, where fmzt and the tests
// point the driver manager at a folder of their own. A process whose
// driver manager has fixed its folder already passes it on to the child,
// which then reads that folder's odbcinst.ini. Empty when nothing is
// registered or the child fails.
std::vector<RegisteredDriver> registeredDrivers();

// The full path of an ODBC driver library of the machine (e.g.
// "libsqlite3odbc.so"): a registered driver's library of that file name
// when registered by its full path, else the file in the distribution's
// driver folders.
std::optional<std::string> installedDriver(const std::string& file);

// A driver section loading `library`, with CPTimeout and DontDLClose=1.
IniSection driverSection(const char* name, const std::string& library);
// A whole odbcinst.ini: [ODBC] with the driver manager's connection pooling
// on or off, then the driver sections of the libraries given.
std::string odbcinstText(bool pooling, const std::optional<std::string>& sqliteLibrary,
                         const std::optional<std::string>& postgresLibrary,
                         const std::optional<std::string>& mariadbLibrary);

}  // namespace fmzt::tool
