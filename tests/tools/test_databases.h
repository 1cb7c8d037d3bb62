// Empty event databases for the tool tests, one per test, behind a data
// source of the same name on each backend, so that a test body runs
// unchanged against SQLite, PostgreSQL and MariaDB.
//
// PostgreSQL and MariaDB databases live on the process's shared throwaway
// servers (postgres_server.h, mariadb_server.h), owned by (on MariaDB:
// granted every right on them to) a login that may create tables in them,
// as an operator's database user would.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>

#include "fmzt_process.h"

namespace fmzt::test {

enum class Backend { kSqlite, kPostgres, kMariaDb };

const char* backendName(Backend backend);
// For GoogleTest's names of parameterised cases.
void PrintTo(Backend backend, std::ostream* out);

struct ToolDatabase {
    static constexpr const char* kDataSource = "fmzt_tool_test";

    std::filesystem::path odbcDir;  // odbc.ini and odbcinst.ini naming kDataSource
    std::string user;               // the data source's login
    std::string password;
    std::string connectionString;  // the same login, for SqlSession

    // ODBCSYSINI and ODBCINI for a tool run.
    Environment odbcEnvironment() const;
};

// A database without any table, and its data source in dir/odbc.
ToolDatabase makeEmptyDatabase(Backend backend, const std::filesystem::path& dir);

// The shipped schema of the backend (schema/sqlite.sql, postgresql.sql,
// mariadb.sql).
std::string shippedSchema(Backend backend);

}  // namespace fmzt::test
