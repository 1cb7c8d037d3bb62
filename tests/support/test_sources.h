// The data sources a test process defines and connects through: what a
// test names one by (TestSource), and the folder holding the process's
// odbc.ini and odbcinst.ini (SourceFolder).
//
// The driver manager reads where its files are at the process's first ODBC
// call, so a process makes its SourceFolder before anything else connects
// and has only one.
#pragma once

#include <filesystem>
#include <ostream>
#include <vector>

#include "database_server.h"
#include "odbc_config.h"
#include "temp_dir.h"

namespace fmzt::test {

enum class Engine { kSqlite, kPostgres, kMariaDb };

// A data source the code under test connects to, with the login it gives.
struct TestSource {
    const char* name;  // for failure messages and parameter names
    const char* dsn;
    const char* user;
    const char* password;
    Engine engine;
};

// "SQLite", "PostgreSQL", "MariaDB": parameter names of tests.
const char* engineName(Engine engine);
// The process's throwaway server of PostgreSQL or MariaDB, started at
// first use.
DatabaseServer& serverOf(Engine engine);

inline void PrintTo(const TestSource& source, std::ostream* out) {
    *out << source.name;
}

// A temporary folder the driver manager is pointed at, with a fresh SQLite
// event database "events.db" in it.
class SourceFolder {
public:
    SourceFolder();

    const TempDir& dir() const { return dir_; }
    const std::filesystem::path& sqliteFile() const { return sqliteFile_; }
    // Writes both ini files, without the driver manager's connection
    // pooling, as the project's setup writes them.
    void install(const std::vector<DataSource>& sources) const;

private:
    TempDir dir_;
    std::filesystem::path sqliteFile_;
};

}  // namespace fmzt::test
