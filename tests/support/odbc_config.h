// Data sources for tests and benchmarks: writes an odbcinst.ini and an
// odbc.ini into a folder and points the driver manager at them through
// ODBCSYSINI and ODBCINI (process-wide). The machine's files are never
// touched.
//
// The driver manager reads ODBCSYSINI once per process and caches ini
// files by name and modification time: a process points it at its folder
// before its first ODBC call (pointDriverManagerAt) and writes its
// configuration there once.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "odbc_drivers.h"

namespace fmzt::test {

// Full paths of the drivers; throws when the package is not installed.
std::string sqliteDriverPath();
std::string postgresDriverPath();
std::string mariadbDriverPath();

// Driver sections written into odbcinst.ini, as fmzt writes them.
inline constexpr const char* kSqliteDriver = tool::kSqliteDriverSection;
inline constexpr const char* kPostgresDriver = tool::kPostgresDriverSection;
inline constexpr const char* kMariaDbDriver = tool::kMariaDbDriverSection;

struct DataSource {
    std::string name;
    std::string driver;  // kSqliteDriver, kPostgresDriver or kMariaDbDriver
    std::vector<std::pair<std::string, std::string>> attributes;
};

struct OdbcConfig {
    // Pooling=Yes in [ODBC], with CPTimeout on each driver: the driver
    // manager keeps physical connections across connect and disconnect.
    bool pooling = false;
    std::vector<DataSource> sources;
};

void pointDriverManagerAt(const std::filesystem::path& dir);
// Writes both files into dir and points the driver manager at them.
void installOdbcConfig(const std::filesystem::path& dir, const OdbcConfig& config);

// The attributes of an SQLite data source on file.
std::vector<std::pair<std::string, std::string>> sqliteAttributes(const std::filesystem::path& file);
// The attributes of a PostgreSQL data source on a local server. With
// declare/fetch and a small fetch size the driver brings only the rows
// asked for, so a query costs the same whatever the table's size.
std::vector<std::pair<std::string, std::string>> postgresAttributes(int port, const std::string& database,
                                                                    bool declareFetch = false);
// The attributes of a MariaDB data source on a local server, as the
// operator guide gives them.
std::vector<std::pair<std::string, std::string>> mariadbAttributes(int port, const std::string& database);

}  // namespace fmzt::test
