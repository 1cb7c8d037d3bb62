/*
 * Creates an empty event database for each tool test, always behind the data source
 * fmzt_tool_test. On SQLite the database is a file in the test's folder. On PostgreSQL and MariaDB
 * it is a freshly named database on the shared server, made by an admin session for the one login
 * kToolRole. makeEmptyDatabase writes the ODBC files into dir/odbc and keeps a matching connection
 * string for SqlSession. odbcEnvironment then points a tool run at those files.
 */
#include "test_databases.h"

#include "mariadb_server.h"
#include "odbc_config.h"
#include "postgres_server.h"
#include "sql_session.h"
#include "sqlite_database.h"
#include "temp_dir.h"

namespace fmzt::test {
namespace {

// The operator's database user: owns its database, so it may create
// tables in it. The password holds a ";", which the connection string
// must escape.
constexpr PostgresRole kToolRole{"fmzt_tool", "tool;pw"};

std::string freshPostgresDatabase(PostgresServer& server) {
    // The counter lasts for the process: the role is created on the first call only, and each call
    // names a new database, tool_db_1, tool_db_2 and so on.
    static int made = 0;
    SqlSession admin(server.adminConnectionString("postgres"));
    if (made == 0) {
        admin.execute(std::string("CREATE ROLE ") + kToolRole.name + " LOGIN PASSWORD '" +
                      kToolRole.password + "'");
    }
    const std::string name = "tool_db_" + std::to_string(++made);
    // Making the role owner lets it create the schema's tables.
    admin.execute("CREATE DATABASE " + name + " OWNER " + kToolRole.name);
    return name;
}

std::string freshMariaDbDatabase(MariaDbServer& server) {
    // Has its own counter, so MariaDB's names also start at tool_db_1 on their own server. The
    // user is allowed from any host ('%').
    static int made = 0;
    SqlSession admin(server.adminConnectionString(""));
    if (made == 0) {
        admin.execute(std::string("CREATE USER '") + kToolRole.name + "'@'%' IDENTIFIED BY '" +
                      kToolRole.password + "'");
    }
    const std::string name = "tool_db_" + std::to_string(++made);
    admin.execute("CREATE DATABASE " + name);
    // Without ownership on MariaDB, the grant on every table of the database gives the login the
    // rights it needs.
    admin.execute("GRANT ALL ON " + name + ".* TO '" + kToolRole.name + "'@'%'");
    return name;
}

}  // namespace

const char* backendName(Backend backend) {
    switch (backend) {
        case Backend::kSqlite:
            return "SQLite";
        case Backend::kPostgres:
            return "PostgreSQL";
        case Backend::kMariaDb:
            return "MariaDB";
    }
    // Reached only for a value outside the three enumerators.
    return "?";
}

// GoogleTest finds this through argument-dependent lookup when it prints a Backend.
void PrintTo(Backend backend, std::ostream* out) {
    *out << backendName(backend);
}

Environment ToolDatabase::odbcEnvironment() const {
    // ODBCSYSINI names the folder of odbcinst.ini and ODBCINI the odbc.ini file, both written by
    // makeEmptyDatabase.
    return {{"ODBCSYSINI", odbcDir.string()}, {"ODBCINI", (odbcDir / "odbc.ini").string()}};
}

ToolDatabase makeEmptyDatabase(Backend backend, const std::filesystem::path& dir) {
    ToolDatabase db;
    db.odbcDir = dir / "odbc";
    std::filesystem::create_directories(db.odbcDir);
    // SQLite needs no server or login, so user and password stay empty.
    if (backend == Backend::kSqlite) {
        const std::filesystem::path file = dir / "events.db";
        db.connectionString = sqliteConnectionString(file);
        installOdbcConfig(db.odbcDir,
                          {true, {{ToolDatabase::kDataSource, kSqliteDriver, sqliteAttributes(file)}}});
        return db;
    }
    db.user = kToolRole.name;
    db.password = kToolRole.password;
    if (backend == Backend::kMariaDb) {
        MariaDbServer& server = MariaDbServer::shared();
        const std::string name = freshMariaDbDatabase(server);
        db.connectionString = server.roleConnectionString(kToolRole, name);
        installOdbcConfig(
            db.odbcDir,
            {true, {{ToolDatabase::kDataSource, kMariaDbDriver, mariadbAttributes(server.port(), name)}}});
        return db;
    }
    // Any backend other than SQLite and MariaDB gets PostgreSQL.
    PostgresServer& server = PostgresServer::shared();
    const std::string name = freshPostgresDatabase(server);
    db.connectionString = server.connectionString(kToolRole, name);
    installOdbcConfig(
        db.odbcDir,
        {true, {{ToolDatabase::kDataSource, kPostgresDriver, postgresAttributes(server.port(), name)}}});
    return db;
}

// Anything other than SQLite or PostgreSQL reads mariadb.sql.
std::string shippedSchema(Backend backend) {
    return readFile(std::filesystem::path(FMZT_SOURCE_DIR) / "schema" /
                    (backend == Backend::kSqlite     ? "sqlite.sql"
                     : backend == Backend::kPostgres ? "postgresql.sql"
                                                     : "mariadb.sql"));
}

}  // namespace fmzt::test
