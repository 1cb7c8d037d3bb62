// A throwaway MariaDB server for tests and benchmarks: mariadb-install-db
// into a temporary folder, mariadbd on a free port of 127.0.0.1 only, with
// its socket, log and pid file in that folder (as root it runs as root:
// --user=root). The database kDatabase holds the event tables of
// schema/mariadb.sql (one row 1 in TAVO_CURRENT_EVENT_ID) and the roles of
// database_server.h, writer and reader, may log in from anywhere.
//
// shared() starts one server per process at first use; a GoogleTest
// environment stops it and removes its folder when the tests end, and the
// server dies with the process that started it. A child made by fork()
// must leave with _exit so it does not stop the server.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "database_server.h"
#include "temp_dir.h"

namespace fmzt::test {

// A writer whose password holds characters of the connection string's own
// syntax. Unlike PostgreSQL's, it ends in no blank: the MariaDB driver
// drops blanks at the end of a connection string value, braces or not.
inline constexpr DatabaseRole kMariaDbAwkwardRole{"fmzt_awkward", "a;UID=x;{b}}=c"};

class MariaDbServer : public DatabaseServer {
public:
    static constexpr const char* kDatabase = "fmzt";

    static MariaDbServer& shared();

    MariaDbServer();
    ~MariaDbServer() override;
    MariaDbServer(const MariaDbServer&) = delete;
    MariaDbServer& operator=(const MariaDbServer&) = delete;

    int port() const override { return port_; }
    // Sessions made with these read double-quoted names as identifiers
    // (ANSI_QUOTES), as the other databases do, so that a test's SQL runs
    // unchanged on each; the module's own data sources keep the server's
    // default.
    std::string roleConnectionString(const DatabaseRole& role, const std::string& database) const override;
    std::string ownerConnectionString() const override { return adminConnectionString(kDatabase); }
    std::string adminConnectionString(const std::string& database) const;

    void stop() override;
    void start() override;
    // SIGKILL, then start.
    void crashAndRestart() override;

private:
    std::vector<std::string> serverArguments() const;
    void waitUntilReady() const;

    TempDir dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace fmzt::test
