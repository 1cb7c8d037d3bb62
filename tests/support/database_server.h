// What the tests that run on any throwaway database server (PostgreSQL,
// MariaDB) need of it: logins, connection strings, and stopping, starting
// or killing it under the code under test.
#pragma once

#include <string>

namespace fmzt::test {

struct DatabaseRole {
    const char* name;
    const char* password;
};

// May read and change the event tables.
inline constexpr DatabaseRole kWriterRole{"fmzt_writer", "writer-pw"};
// May only read them.
inline constexpr DatabaseRole kReaderRole{"fmzt_reader", "reader-pw"};

class DatabaseServer {
public:
    virtual ~DatabaseServer() = default;

    virtual int port() const = 0;
    // A driver connection string for a role on a database of the server,
    // not through a data source.
    virtual std::string roleConnectionString(const DatabaseRole& role, const std::string& database) const = 0;
    // The superuser's, on the database with the event tables.
    virtual std::string ownerConnectionString() const = 0;

    virtual void stop() = 0;
    virtual void start() = 0;
    // Kills the server as a crash would (every session cut, no shutdown
    // work) and starts it again.
    virtual void crashAndRestart() = 0;
};

// A free TCP port on 127.0.0.1 at the time of asking.
int freeLoopbackPort();

}  // namespace fmzt::test
