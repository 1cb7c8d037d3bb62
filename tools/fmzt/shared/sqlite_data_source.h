// Defines an embedded SQLite data source in the odbc.ini and odbcinst.ini
// of one folder, the files the driver manager reads when ODBCSYSINI names
// that folder. The machine's own files are never touched.
//
// Nothing already in the files is changed: missing sections are appended.
// A new odbcinst.ini leaves the driver manager's connection pooling off
// (Pooling=No; see sqlite_data_source.cc for why); every driver section
// carries DontDLClose=1, so that a driver is loaded once per process
// instead of once per connection.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace fmzt::tool {

// Makes sure that data source `name` in folder/odbc.ini is the SQLite file
// `database` (made absolute), and that folder/odbcinst.ini has the driver.
// Returns one line per file saying what was done or found. Throws
// std::runtime_error when odbc.ini defines `name` otherwise, the driver is
// not installed, or a file cannot be written.
std::vector<std::string> defineSqliteDataSource(const std::filesystem::path& folder, const std::string& name,
                                                const std::filesystem::path& database);

}  // namespace fmzt::tool
