/*
 * Runs a private PostgreSQL server for tests from the greatest server directory under
 * /usr/lib/postgresql. Every initdb and pg_ctl call goes through runAsOwner, which as root first
 * switches the child to the postgres user. The constructor hands the temporary folder to that user
 * and initialises a cluster with password logins. It then starts the server, creates the roles and
 * kDatabase from a session on the postgres database, and loads the schema and grants. running_
 * records whether pg_ctl last started or stopped the server, so a repeated start or stop does
 * nothing.
 */
#include "postgres_server.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

#include "odbc_config.h"
#include "sql_session.h"

namespace fmzt::test {
namespace {

constexpr const char* kAdminPassword = "admin-pw";

std::string findBinDir() {
    std::string best;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql")) {
        // Keeps the greatest path by string comparison among those holding bin/pg_ctl: with .../15
        // and .../16 present, .../16 wins.
        if (std::filesystem::exists(entry.path() / "bin" / "pg_ctl") && entry.path().string() > best) {
            best = entry.path().string();
        }
    }
    if (best.empty()) {
        throw std::runtime_error("PostgreSQL server binaries not found; run scripts/setup.sh");
    }
    return best + "/bin";
}

std::string readFileOrEmpty(const std::filesystem::path& file) {
    return std::filesystem::exists(file) ? readFile(file) : std::string();
}

std::filesystem::path schemaFile() {
    // Tests run from the build tree; the schema ships in the source tree.
    return std::filesystem::path(FMZT_SOURCE_DIR) / "schema" / "postgresql.sql";
}

std::unique_ptr<PostgresServer>& sharedSlot() {
    static std::unique_ptr<PostgresServer> server;
    return server;
}

class StopSharedServer : public ::testing::Environment {
public:
    void TearDown() override { sharedSlot().reset(); }
};

[[maybe_unused]] ::testing::Environment* const stopAtEnd =
    ::testing::AddGlobalTestEnvironment(new StopSharedServer);

}  // namespace

PostgresServer& PostgresServer::shared() {
    auto& slot = sharedSlot();
    if (!slot) {
        slot = std::make_unique<PostgresServer>();
    }
    return *slot;
}

void PostgresServer::runAsOwner(const std::vector<std::string>& argv) const {
    const pid_t child = fork();
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        // setgroups drops the supplementary groups, and setgid comes before setuid because after
        // setuid the process could no longer change its group. initdb and pg_ctl refuse to run as
        // root.
        if (getuid() == 0) {
            const passwd* pw = getpwnam("postgres");
            if (pw == nullptr || setgroups(0, nullptr) != 0 || setgid(pw->pw_gid) != 0 ||
                setuid(pw->pw_uid) != 0) {
                _exit(126);
            }
        }
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        // execv does no PATH search, so every argv[0] passed here is a full path under binDir_.
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(argv[0] + " failed; server log:\n" +
                                 readFileOrEmpty(dir_.path() / "server.log"));
    }
}

PostgresServer::PostgresServer() : binDir_(findBinDir()), port_(freeLoopbackPort()) {
    if (getuid() == 0) {
        const passwd* pw = getpwnam("postgres");
        if (pw == nullptr) {
            throw std::runtime_error("running as root, but there is no postgres user to run the server");
        }
        // As root the folder must belong to postgres, or initdb, running as that user, could not
        // create the data folder inside it.
        if (chown(dir_.path().c_str(), pw->pw_uid, pw->pw_gid) != 0) {
            throw std::runtime_error("cannot hand " + dir_.path().string() + " to postgres");
        }
    }
    // initdb reads the superuser's password from this file, so as root it too is handed to
    // postgres for the switched child to read.
    const std::filesystem::path pwfile = dir_.write("pwfile", std::string(kAdminPassword) + "\n");
    if (getuid() == 0) {
        const passwd* pw = getpwnam("postgres");
        if (chown(pwfile.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
            throw std::runtime_error("cannot hand the password file to postgres");
        }
    }
    runAsOwner({binDir_ + "/initdb", "-D", (dir_.path() / "data").string(), "-U", "postgres", "--pwfile",
                pwfile.string(), "--auth=scram-sha-256", "--locale=C", "-E", "UTF8", "--no-sync"});
    start();
    {
        SqlSession admin(adminConnectionString("postgres"));
        for (const PostgresRole& r : {kWriterRole, kReaderRole, kAwkwardRole}) {
            std::string quoted;
            for (const char c : std::string(r.password)) {
                // Doubles each quote for the SQL literal, so x'y becomes 'x''y'.
                quoted += c == '\'' ? std::string("''") : std::string(1, c);
            }
            admin.execute(std::string("CREATE ROLE ") + r.name + " LOGIN PASSWORD '" + quoted + "'");
        }
        // Runs from the session on the postgres database, since kDatabase cannot be connected to
        // before it exists; the block ends that session first.
        admin.execute(std::string("CREATE DATABASE ") + kDatabase);
    }
    SqlSession admin(adminConnectionString());
    admin.executeScript(readFile(schemaFile()));
    // Rights are granted on the two event tables by name, so the schema script must have created
    // them first.
    for (const PostgresRole& r : {kWriterRole, kAwkwardRole}) {
        admin.execute(
            std::string("GRANT SELECT, INSERT, UPDATE, DELETE ON tavo_events, tavo_current_event_id TO ") +
            r.name);
    }
    admin.execute(std::string("GRANT SELECT ON tavo_events, tavo_current_event_id TO ") + kReaderRole.name);
}

PostgresServer::~PostgresServer() {
    try {
        stop();
    } catch (const std::exception&) {
        // The folder goes anyway; a server left behind dies with its files.
    }
}

void PostgresServer::start() {
    if (running_) {
        return;
    }
    // -w waits until the server accepts connections, and -k puts its Unix socket in the temporary
    // folder. Turning off fsync and synchronous_commit gives up durability on power loss in
    // exchange for speed.
    runAsOwner({binDir_ + "/pg_ctl", "-D", (dir_.path() / "data").string(), "-l",
                (dir_.path() / "server.log").string(), "-w", "-s", "-o",
                "-p " + std::to_string(port_) + " -k " + dir_.path().string() +
                    " -c listen_addresses=127.0.0.1 -c fsync=off -c synchronous_commit=off",
                "start"});
    running_ = true;
}

void PostgresServer::crashAndRestart() {
    // Immediate mode ends the server without a shutdown checkpoint, as a crash would. The restart
    // then recovers from the write-ahead log before -w lets pg_ctl return.
    runAsOwner({binDir_ + "/pg_ctl", "-D", (dir_.path() / "data").string(), "-l",
                (dir_.path() / "server.log").string(), "-m", "immediate", "-w", "-s", "restart"});
    running_ = true;
}

void PostgresServer::stop() {
    if (!running_) {
        return;
    }
    runAsOwner(
        {binDir_ + "/pg_ctl", "-D", (dir_.path() / "data").string(), "-w", "-s", "-m", "fast", "stop"});
    running_ = false;
}

std::string PostgresServer::connectionString(const PostgresRole& role, const std::string& database) const {
    return "Driver=" + postgresDriverPath() + ";Servername=127.0.0.1;Port=" + std::to_string(port_) +
           ";Database=" + database + ";UID=" + role.name + ";PWD={" + role.password + "};";
}

std::string PostgresServer::adminConnectionString(const std::string& database) const {
    return connectionString({"postgres", kAdminPassword}, database);
}

}  // namespace fmzt::test
