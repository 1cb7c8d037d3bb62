// Defines an embedded SQLite data source in the odbc.ini and odbcinst.ini
// of one folder, the files the driver manager reads when ODBCSYSINI names
// that folder. The machine's own files are never touched.
//
// Nothing already in the files is changed: missing sections are appended.
// A new odbcinst.ini turns the driver manager's connection pooling on
// (Pooling=Yes, CPTimeout on each driver), so that the module's connect
// after every recorded event reuses the open connection; every driver
// section carries DontDLClose=1, so that a driver is loaded once per
// process instead of once per connection.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fmzt::tool {

// The driver sections that fmzt writes.
inline constexpr const char* kSqliteDriverSection = "FmZt SQLite3";
inline constexpr const char* kPostgresDriverSection = "FmZt PostgreSQL";

// The full path of an ODBC driver library of the machine (e.g.
// "libsqlite3odbc.so"), looked for in the distribution's driver folders.
std::optional<std::string> installedDriver(const std::string& file);

// Makes sure that data source `name` in folder/odbc.ini is the SQLite file
// `database` (made absolute), and that folder/odbcinst.ini has the driver.
// Returns one line per file saying what was done or found. Throws
// std::runtime_error when odbc.ini defines `name` otherwise, the driver is
// not installed, or a file cannot be written.
std::vector<std::string> defineSqliteDataSource(const std::filesystem::path& folder, const std::string& name,
                                                const std::filesystem::path& database);

}  // namespace fmzt::tool
