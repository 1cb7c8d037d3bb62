// Defines a data source of the event tables in the odbc.ini and
// odbcinst.ini of one folder, the files the driver manager reads when
// ODBCSYSINI names that folder: an embedded SQLite file, or a database on a
// MariaDB server. The machine's own files are never touched.
//
// Nothing already in the files is changed: missing sections are appended.
// A new odbcinst.ini leaves the driver manager's connection pooling off
// (Pooling=No; see data_source_definition.cc for why); every driver section
// carries DontDLClose=1, so that a driver is loaded once per process
// instead of once per connection.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace fmzt::tool {

struct DataSourceDefinition {
    std::string name;
    const char* driverSection;  // kSqliteDriverSection or kMariaDbDriverSection
    const char* driverFile;     // its library, e.g. "libmaodbc.so"
    const char* driverPackage;  // the Debian package that installs it
    // The entries after Driver=, in order; the first `identifying` of them
    // say which database it is: a data source of the same name with the
    // same driver and those values is this one.
    std::vector<std::pair<std::string, std::string>> entries;
    std::size_t identifying = 1;
};

// The SQLite file `database` (made absolute).
DataSourceDefinition sqliteDataSource(const std::string& name, const std::filesystem::path& database);
// The database `database` on the MariaDB server at host:port.
DataSourceDefinition mariadbDataSource(const std::string& name, const std::string& host, int port,
                                       const std::string& database);

// Makes sure that folder/odbc.ini defines the data source and that
// folder/odbcinst.ini has its driver. Returns one line per file saying
// what was done or found. Throws std::runtime_error when odbc.ini defines
// the name otherwise, the driver is not installed, or a file cannot be
// written.
std::vector<std::string> defineDataSource(const std::filesystem::path& folder,
                                          const DataSourceDefinition& definition);

}  // namespace fmzt::tool
