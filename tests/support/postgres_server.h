// A throwaway PostgreSQL server for tests and benchmarks: initdb into a
// temporary folder, pg_ctl on a free port of 127.0.0.1 only, run as the
// `postgres` user when the process runs as root. The database kDatabase
// holds the event tables of schema/postgresql.sql (one row 1 in
// TAVO_CURRENT_EVENT_ID) and the roles below.
//
// shared() starts one server per process at first use; a GoogleTest
// environment stops it and removes its folder when the tests end. A child
// made by fork() must leave with _exit so it does not stop the server.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "database_server.h"
#include "temp_dir.h"

namespace fmzt::test {

using PostgresRole = DatabaseRole;

// A writer whose password holds characters of the connection string's own
// syntax.
inline constexpr PostgresRole kAwkwardRole{"fmzt_awkward", "a;UID=x;{b}}=c "};

class PostgresServer : public DatabaseServer {
public:
    static constexpr const char* kDatabase = "fmzt";

    static PostgresServer& shared();

    PostgresServer();
    ~PostgresServer() override;
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    int port() const override { return port_; }
    // A driver connection string for a role, not through a data source.
    std::string connectionString(const PostgresRole& role, const std::string& database = kDatabase) const;
    // The superuser's.
    std::string adminConnectionString(const std::string& database = kDatabase) const;

    std::string roleConnectionString(const DatabaseRole& role, const std::string& database) const override {
        return connectionString(role, database);
    }
    std::string ownerConnectionString() const override { return adminConnectionString(); }

    void stop() override;
    void start() override;
    // pg_ctl restart -m immediate.
    void crashAndRestart() override;

private:
    void runAsOwner(const std::vector<std::string>& argv) const;

    TempDir dir_;
    std::string binDir_;
    int port_ = 0;
    bool running_ = false;
};

}  // namespace fmzt::test
