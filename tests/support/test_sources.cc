/*
 * Maps each Engine to a display name and to its shared server, and sets up the folder the driver
 * manager reads its ini files from.
 */
#include "test_sources.h"

#include <stdexcept>

#include "mariadb_server.h"
#include "postgres_server.h"
#include "sqlite_database.h"

namespace fmzt::test {

const char* engineName(Engine engine) {
    switch (engine) {
        case Engine::kSqlite:
            return "SQLite";
        case Engine::kPostgres:
            return "PostgreSQL";
        case Engine::kMariaDb:
            return "MariaDB";
    }
    return "?";
}

DatabaseServer& serverOf(Engine engine) {
    switch (engine) {
        case Engine::kPostgres:
            return PostgresServer::shared();
        case Engine::kMariaDb:
            return MariaDbServer::shared();
        case Engine::kSqlite:
            break;
    }
    throw std::logic_error("SQLite has no server");
}

SourceFolder::SourceFolder() {
    // The driver manager is pointed at the folder before the SQLite database is made, because
    // making the database opens the process's first ODBC connection.
    pointDriverManagerAt(dir_.path() / "odbc");
    sqliteFile_ = createSqliteDatabase(dir_.path() / "events.db");
}

void SourceFolder::install(const std::vector<DataSource>& sources) const {
    installOdbcConfig(dir_.path() / "odbc", {false, sources});
}

}  // namespace fmzt::test
