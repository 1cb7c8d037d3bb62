/*
 * Builds and runs a private MariaDB server for tests. The constructor picks a port and runs
 * mariadb-install-db into the temporary folder. It then starts mariadbd and, as root, creates the
 * database, the three roles and their grants, and loads the schema. start forks mariadbd as a
 * child that dies with the test process and polls with admin logins until one succeeds. stop and
 * crashAndRestart send SIGTERM or SIGKILL, reap the child and reset pid_ to -1 so start can run
 * again, and shared() keeps one server per process in a static slot that a GoogleTest environment
 * empties at the end.
 */
#include "mariadb_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "odbc_config.h"
#include "sql_session.h"

namespace fmzt::test {
namespace {

// How long waitUntilReady keeps retrying logins before it throws with the last connection error.
constexpr auto kStartBound = std::chrono::seconds(60);

// Used for error messages, since a server that failed early may not have written its log yet.
std::string readFileOrEmpty(const std::filesystem::path& file) {
    return std::filesystem::exists(file) ? readFile(file) : std::string();
}

std::filesystem::path schemaFile() {
    // Tests run from the build tree; the schema ships in the source tree.
    return std::filesystem::path(FMZT_SOURCE_DIR) / "schema" / "mariadb.sql";
}

// Quotes text as an SQL string literal by doubling quotes and backslashes: x'y comes out as
// 'x''y', and a backslash likewise as two.
std::string sqlLiteral(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        out += c == '\'' || c == '\\' ? std::string(1, c) + c : std::string(1, c);
    }
    return out + "'";
}

// As root, the server and its installer must be told to stay root.
void addUserArgument(std::vector<std::string>& args) {
    if (getuid() == 0) {
        args.emplace_back("--user=root");
    }
}

// Runs argv with its output into the file output and waits for it; false
// when it did not exit with status 0.
bool runToEnd(const std::vector<std::string>& argv, const std::filesystem::path& output) {
    // In the child, O_CLOEXEC closes the opened descriptor at exec while its stdout and stderr
    // copies stay open. Exit status 126 reports a failed redirect and 127 a failed exec, so both
    // read as failure here.
    const pid_t child = fork();
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0 || dup2(fd, STDERR_FILENO) < 0) {
            _exit(126);
        }
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::unique_ptr<MariaDbServer>& sharedSlot() {
    static std::unique_ptr<MariaDbServer> server;
    return server;
}

class StopSharedServer : public ::testing::Environment {
public:
    void TearDown() override { sharedSlot().reset(); }
};

// Registered during static initialisation. GoogleTest owns the environment and calls its TearDown
// after all tests have run, which destroys the shared server.
[[maybe_unused]] ::testing::Environment* const stopAtEnd =
    ::testing::AddGlobalTestEnvironment(new StopSharedServer);

}  // namespace

MariaDbServer& MariaDbServer::shared() {
    auto& slot = sharedSlot();
    if (!slot) {
        slot = std::make_unique<MariaDbServer>();
    }
    return *slot;
}

MariaDbServer::MariaDbServer() : port_(freeLoopbackPort()) {
    std::vector<std::string> install = {"mariadb-install-db",
                                        "--no-defaults",
                                        "--datadir=" + (dir_.path() / "data").string(),
                                        "--auth-root-authentication-method=normal",
                                        "--skip-test-db",
                                        "--skip-name-resolve"};
    addUserArgument(install);
    if (!runToEnd(install, dir_.path() / "install.log")) {
        throw std::runtime_error(
            "mariadb-install-db failed; is mariadb-server installed (scripts/setup.sh)?\n" +
            readFileOrEmpty(dir_.path() / "install.log"));
    }
    start();
    {
        // The first session names no database because kDatabase does not exist yet; its block
        // closes it before the session on kDatabase opens.
        SqlSession admin(adminConnectionString(""));
        admin.execute(std::string("CREATE DATABASE ") + kDatabase);
        for (const DatabaseRole& r : {kWriterRole, kReaderRole, kMariaDbAwkwardRole}) {
            // The host '%' lets each role log in from any address. kMariaDbAwkwardRole's password
            // holds no quote or backslash, so sqlLiteral only wraps it in quotes.
            admin.execute(std::string("CREATE USER '") + r.name + "'@'%' IDENTIFIED BY " +
                          sqlLiteral(r.password));
        }
    }
    SqlSession admin(adminConnectionString(kDatabase));
    admin.executeScript(readFile(schemaFile()));
    // The writer and kMariaDbAwkwardRole get read and write rights on every table of kDatabase,
    // while the reader below gets only SELECT.
    for (const DatabaseRole& r : {kWriterRole, kMariaDbAwkwardRole}) {
        admin.execute(std::string("GRANT SELECT, INSERT, UPDATE, DELETE ON ") + kDatabase + ".* TO '" +
                      r.name + "'@'%'");
    }
    admin.execute(std::string("GRANT SELECT ON ") + kDatabase + ".* TO '" + kReaderRole.name + "'@'%'");
}

MariaDbServer::~MariaDbServer() {
    try {
        stop();
    } catch (const std::exception&) {
        // The folder goes anyway; the server dies with this process.
    }
}

std::vector<std::string> MariaDbServer::serverArguments() const {
    const std::filesystem::path& d = dir_.path();
    // innodb_flush_log_at_trx_commit=2: a commit reaches the operating
    // system, not the disk. A killed server loses nothing by it, which is
    // what the tests do to it; only a machine that loses power would.
    std::vector<std::string> args = {"mariadbd",
                                     "--no-defaults",
                                     "--datadir=" + (d / "data").string(),
                                     "--bind-address=127.0.0.1",
                                     "--port=" + std::to_string(port_),
                                     "--socket=" + (d / "mariadb.sock").string(),
                                     "--pid-file=" + (d / "mariadb.pid").string(),
                                     "--log-error=" + (d / "server.log").string(),
                                     "--skip-name-resolve",
                                     "--skip-log-bin",
                                     "--innodb-buffer-pool-size=32M",
                                     "--innodb-flush-log-at-trx-commit=2"};
    addUserArgument(args);
    return args;
}

void MariaDbServer::start() {
    if (pid_ > 0) {
        return;
    }
    const std::vector<std::string> argv = serverArguments();
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) {
        pid_ = -1;
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        // A test process that dies leaves no server behind. What the server
        // says before its log is open goes to a file beside that log.
        const int fd =
            open((dir_.path() / "server.out").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        // The getppid check catches a parent that died before prctl took effect, since the death
        // signal would then never arrive.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent || fd < 0 ||
            dup2(fd, STDOUT_FILENO) < 0 || dup2(fd, STDERR_FILENO) < 0) {
            _exit(126);
        }
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    waitUntilReady();
}

void MariaDbServer::waitUntilReady() const {
    const auto since = std::chrono::steady_clock::now();
    for (;;) {
        try {
            SqlSession probe(adminConnectionString(""));
            return;
        } catch (const std::runtime_error& error) {
            int status = 0;
            // With WNOHANG this reaps the child only if it has already exited, so a server that
            // dies at start fails at once instead of after kStartBound.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                throw std::runtime_error("mariadbd ended at start; server log:\n" +
                                         readFileOrEmpty(dir_.path() / "server.log"));
            }
            if (std::chrono::steady_clock::now() - since > kStartBound) {
                throw std::runtime_error(std::string("mariadbd not ready: ") + error.what());
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void MariaDbServer::stop() {
    if (pid_ <= 0) {
        return;
    }
    // SIGTERM lets mariadbd shut down normally, and waitpid blocks until it has finished.
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

void MariaDbServer::crashAndRestart() {
    if (pid_ > 0) {
        // SIGKILL gives the server no shutdown work, as a crash would; start then waits until it
        // accepts logins again.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    start();
}

std::string MariaDbServer::roleConnectionString(const DatabaseRole& role, const std::string& database) const {
    std::string password;
    // Inside a braced driver value a closing brace is written twice. kMariaDbAwkwardRole's
    // a;UID=x;{b}}=c becomes PWD={a;UID=x;{b}}}}=c}, so its semicolons and UID= stay part of the
    // password.
    for (const char c : std::string(role.password)) {
        password += c == '}' ? "}}" : std::string(1, c);
    }
    // InitStmt appends ANSI_QUOTES to the session's current sql_mode rather than replacing it, so
    // the server's other modes remain set.
    return "Driver=" + mariadbDriverPath() + ";Server=127.0.0.1;Port=" + std::to_string(port_) +
           ";Database=" + database + ";UID=" + role.name + ";PWD={" + password +
           "};Option=" + std::to_string(tool::kMariaDbFoundRows) +
           ";InitStmt={SET SESSION sql_mode = CONCAT(@@sql_mode, ',ANSI_QUOTES')};";
}

std::string MariaDbServer::adminConnectionString(const std::string& database) const {
    return roleConnectionString({"root", ""}, database);
}

}  // namespace fmzt::test
