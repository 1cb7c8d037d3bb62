/*
 * Builds the machinery the reliability tests share: ODBC sources installed once per process, owner
 * sessions on the databases behind them, checks on the event tables, request and rule text, log
 * scanning, and host processes run by fork and exec. withAdmin, postgresRelay and the
 * InProcessTest and HostProcess constructors call installSources first, and all of them share one
 * process-wide Sources. Sessions are cached per data source name and replaced once when a
 * statement fails on them. A HostProcess is constructed, then start() is called, then release() or
 * killAtHeld(), then finish(); the destructor kills a process that is still running.
 */
#include "reliability_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string_view>

#include "Event/event_spool.h"
#include "Event/event_store.h"
#include "FmEvent/circuit_breaker.h"
#include "FmEvent/pipeline.h"
#include "FmEvent/spool_step.h"
#include "host_values.h"
#include "odbc_config.h"
#include "sqlite_database.h"

// start() copies the parent's environment from here into the child's.
extern char** environ;

namespace fmzt::test {
namespace {

// Created by installSources with no tables; adminConnectionString maps kBarePostgres to it.
constexpr const char* kBarePostgresDatabase = "fmzt_bare";
constexpr const char* kOtherUser = "0.0.0.1 /service/admin 2 0";

// folder holds the installed ODBC files and the SQLite database of kSqlite; sessions is keyed by
// data source name.
struct Sources {
    SourceFolder folder;
    std::filesystem::path bareSqliteFile;
    std::unique_ptr<TcpRelay> relay;
    std::map<std::string, std::unique_ptr<SqlSession>> sessions;
};

Sources& sources() {
    static Sources s;
    return s;
}

// A session survives a server restart only as a dead connection: a failed
// statement is tried once more on a new session.
template <typename Result>
Result withAdmin(const Database& database, const std::function<Result(SqlSession&)>& work) {
    installSources();
    // A reference into the map, so resetting or assigning it updates the cached entry; a data
    // source's first use inserts a null pointer and goes straight to a new session.
    std::unique_ptr<SqlSession>& session = sources().sessions[database.dsn];
    if (session) {
        try {
            return work(*session);
        } catch (const std::runtime_error&) {
            // work then runs a second time on a new session, so it must be repeatable; a second
            // failure propagates, and errors not derived from std::runtime_error are never
            // retried.
            session.reset();
        }
    }
    session = std::make_unique<SqlSession>(adminConnectionString(database));
    return work(*session);
}

// Gives -1 for a missing or non-numeric value: std::nullopt and "(not one row)" both give -1, and
// out-of-range text throws and also gives -1.
long long idNumber(const std::optional<std::string>& id) {
    try {
        return id ? std::stoll(*id) : -1;
    } catch (const std::exception&) {
        return -1;
    }
}

}  // namespace

std::string adminConnectionString(const Database& database) {
    const Sources& s = sources();
    // kSqlite reaches the folder's file; any other SQLite source reaches the empty bare file.
    if (!database.postgres) {
        return sqliteConnectionString(database.dsn == std::string(kSqlite.dsn) ? s.folder.sqliteFile()
                                                                               : s.bareSqliteFile);
    }
    // kRelayedPostgres falls to the main database here, reached directly rather than through the
    // relay.
    return PostgresServer::shared().adminConnectionString(
        database.dsn == std::string(kBarePostgres.dsn) ? kBarePostgresDatabase : PostgresServer::kDatabase);
}

void installSources() {
    static bool installed = false;
    // installed is set only after every step has succeeded, so a throw leaves it false and the
    // next call runs the steps again.
    if (installed) {
        return;
    }
    Sources& s = sources();
    // An empty file is an SQLite database without tables, the target of kBareSqlite.
    s.bareSqliteFile = s.folder.dir().write("bare.db", "");
    PostgresServer& server = PostgresServer::shared();
    SqlSession admin(server.adminConnectionString());
    admin.execute(std::string("CREATE DATABASE ") + kBarePostgresDatabase);
    // The throwaway server trades durability for speed; a test that kills
    // it must not lose commits the module was told had been made.
    admin.execute(std::string("ALTER ROLE ") + kWriterRole.name + " SET synchronous_commit = on");
    s.relay = std::make_unique<TcpRelay>(server.port());
    s.folder.install(
        {{kSqlite.dsn, kSqliteDriver, sqliteAttributes(s.folder.sqliteFile())},
         {kBareSqlite.dsn, kSqliteDriver, sqliteAttributes(s.bareSqliteFile)},
         {kPostgres.dsn, kPostgresDriver, postgresAttributes(server.port(), PostgresServer::kDatabase)},
         {kBarePostgres.dsn, kPostgresDriver, postgresAttributes(server.port(), kBarePostgresDatabase)},
         {kRelayedPostgres.dsn, kPostgresDriver,
          postgresAttributes(s.relay->port(), PostgresServer::kDatabase)}});
    installed = true;
}

TcpRelay& postgresRelay() {
    installSources();
    return *sources().relay;
}

SqlSession& adminSession(const Database& database) {
    // The pointer stays valid until a later withAdmin on the same source replaces the session
    // after a failure.
    return *withAdmin<SqlSession*>(database, [](SqlSession& s) { return &s; });
}

bool flushSpool(const std::filesystem::path& spool, const Database& database) {
    EventStore& store = EventStore::instance();
    // This changes the process-wide store, which is closed again before returning.
    store.replaceSettings(database.dsn, database.user, database.password, "TAVO_EVENTS");
    EventSpool file(spool.string());
    // When connect fails the replay is skipped and the result is false; otherwise true only when
    // the replay reports nothing left.
    const bool drained = store.connect() && replaySpooled(file, database.dsn, INT_MAX, std::chrono::hours(1),
                                                          false) == ReplayResult::kNothingLeft;
    store.close();
    return drained;
}

void resetEventTables(const Database& database) {
    withAdmin<bool>(database, [](SqlSession& s) {
        s.execute("DELETE FROM TAVO_EVENTS");
        s.execute("DELETE FROM TAVO_CURRENT_EVENT_ID");
        // Afterwards currentEventId gives "1", which refused_access_test expects from every case.
        s.execute("INSERT INTO TAVO_CURRENT_EVENT_ID (\"CURRENT_EVENT_ID\") VALUES ('1')");
        return true;
    });
}

std::vector<Row> eventRows(const Database& database) {
    return withAdmin<std::vector<Row>>(database, [](SqlSession& s) {
        // The cast to INTEGER orders "10" after "9"; EVENT_TIME is read as text so both engines
        // return the same kind of value.
        return s.query(
            "SELECT \"EVENT_ID\", \"OBJECT_KEY\", \"OBJECT_NAME\", \"OBJECT_VERB\", \"EVENT_PRIORITY\", "
            "CAST(\"EVENT_TIME\" AS VARCHAR(40)), \"EVENT_STATUS\", \"EVENT_COMMENT\" FROM TAVO_EVENTS "
            "ORDER BY CAST(\"EVENT_ID\" AS INTEGER)");
    });
}

std::string currentEventId(const Database& database) {
    return withAdmin<std::string>(database, [](SqlSession& s) {
        const std::vector<Row> rows = s.query("SELECT \"CURRENT_EVENT_ID\" FROM TAVO_CURRENT_EVENT_ID");
        // Anything but exactly one non-NULL row yields "(not one row)", which idNumber turns into
        // -1, so tableFaults then flags every row against the counter.
        return rows.size() == 1 && rows[0][0] ? *rows[0][0] : std::string("(not one row)");
    });
}

std::vector<std::string> tableFaults(const std::vector<Row>& rows, const std::string& counter) {
    std::vector<std::string> faults;
    std::set<std::string> ids;
    // With counter "5", events 1 to 4 pass and event 5 is flagged as not below it.
    const long long next = idNumber(counter);
    for (const Row& row : rows) {
        const std::string id = row[0].value_or("NULL");
        for (std::size_t column = 0; column < row.size(); ++column) {
            // An empty string counts as missing, just as a NULL does.
            if (!row[column] || row[column]->empty()) {
                faults.push_back("event " + id + " lacks column " + std::to_string(column));
            }
        }
        // insert returns false in .second when the id was already seen; two rows with NULL ids are
        // both keyed "NULL" and flagged this way.
        if (!ids.insert(id).second) {
            faults.push_back("event " + id + " recorded twice");
        }
        if (idNumber(row[0]) >= next) {
            faults.push_back("event " + id + " is not below the next identifier " + counter);
        }
    }
    return faults;
}

std::vector<Row> rowsOf(const std::vector<Row>& rows, int object) {
    std::vector<Row> out;
    for (const Row& row : rows) {
        // Compares an optional with a string, so a NULL OBJECT_KEY never matches.
        if (row[1] == objectKey(object)) {
            out.push_back(row);
        }
    }
    return out;
}

std::string objectKey(int object) {
    return "0.0.0.1 /account " + std::to_string(object);
}

std::string requestText(int object, int priority) {
    return "0 PIN_FLD_POID POID [0] \"" + objectKey(object) + " 0\"\n0 PIN_FLD_USERID POID [0] \"" +
           kOtherUser + "\"\n0 11 ARRAY [1]\n1 65 INT [0] 0\n0 31 STR [0] \"p" + std::to_string(priority) +
           "\"\n";
}

std::string ruleText(const std::string& verb) {
    std::string rules;
    for (const char* priority : {"1", "2", "3"}) {
        // For verb Create and priority 2: "/account | C | 11 | 16 | 31;5 equal p2 | Account.Create
        // | 2 | created with priority 2".
        rules += std::string("/account | C | 11 | 16 | 31;5 equal p") + priority + " | Account." + verb +
                 " | " + priority + " | created with priority " + priority + "\n";
    }
    return rules;
}

bool spoolReported(const std::vector<LogRecord>& records, int object) {
    // The closing bar keeps object 1 from matching the record of object 12.
    const std::string named = "objKey = |" + objectKey(object) + "|";
    return std::any_of(records.begin(), records.end(), [&](const LogRecord& r) {
        return r.level == PIN_ERR_LEVEL_ERROR && r.text.starts_with("EVENT SPOOLED : ") &&
               r.text.find(named) != std::string::npos;
    });
}

std::vector<std::string> handedOutIds(const std::vector<LogRecord>& records) {
    const std::string head = "eventId = |";
    std::vector<std::string> ids;
    for (const LogRecord& r : records) {
        if (r.text.starts_with(head)) {
            // Takes the text between "eventId = |" and the next bar; without a closing bar, find
            // gives npos and substr takes the rest of the record.
            ids.push_back(r.text.substr(head.size(), r.text.find('|', head.size()) - head.size()));
        }
    }
    return ids;
}

Workspace::Workspace() {
    // Every workspace starts with the Create rules, so its requests fire events unless a test
    // calls writeRules.
    writeRules(ruleText());
}

void Workspace::writeConfig(const Database& database, const std::string& logLevel,
                            const std::optional<std::string>& spool) const {
    writeConfig(database.dsn, database.user, database.password, logLevel, spool);
}

std::string Workspace::configText(const Database& database, const std::string& logLevel,
                                  const std::optional<std::string>& spool, const std::string& budget) const {
    // The name field of database is not written; the "event spool" line appears only when spool is
    // given, and the budget defaults to kGenerousBudget.
    return "ODBC Name = " + std::string(database.dsn) + "\ndb user = " + database.user +
           "\ndb password = " + database.password + "\nzentavo id = " + kConnectorUser +
           "\nlog level = " + logLevel + "\nlog file = " + logFile().string() + "\n" +
           (spool ? "event spool = " + *spool + "\n" : "") + "database budget = " + budget + "\n";
}

void Workspace::writeConfig(const std::string& dsn, const std::string& user, const std::string& password,
                            const std::string& logLevel, const std::optional<std::string>& spool) const {
    // The pointers into dsn, user and password are only needed until configText has built its
    // string.
    dir_.write("zenTavo.cnf",
               configText({"", dsn.c_str(), user.c_str(), password.c_str(), false}, logLevel, spool));
}

void Workspace::writeRules(const std::string& rules) const {
    dir_.write("event_code.txt", rules);
}

std::filesystem::path Workspace::write(const std::string& name, const std::string& contents) const {
    return dir_.write(name, contents);
}

std::vector<LogRecord> Workspace::log() const {
    // No log file yet gives an empty list.
    return std::filesystem::exists(logFile()) ? readLogRecords(logFile()) : std::vector<LogRecord>{};
}

void Workspace::clearLog() const {
    if (std::filesystem::exists(logFile())) {
        // Truncating keeps the same file in place for the writer that appends to it.
        std::filesystem::resize_file(logFile(), 0);
    }
}

// work_ is declared before cwd_, so the folder exists before the working directory moves into it.
InProcessTest::InProcessTest() : cwd_(work_.path()) {
    installSources();
    EventStore::instance().close();
    closeCircuitBreakersForTests();
    // Overwrites any value left over so the module reads this workspace.
    setenv("ZT_PORTAL_PATH", work_.path().c_str(), 1);
}

InProcessTest::~InProcessTest() {
    EventStore::instance().close();
    closeCircuitBreakersForTests();
    unsetenv("ZT_PORTAL_PATH");
}

Answer InProcessTest::call(const std::string& request) const {
    Answer answer;
    const FlistPtr in = parseFlist(request);
    const pcm_context_t ctx = pcm_context_open();
    pin_flist_t* out = nullptr;
    do_custom_opcode(ctx, in.get(), &out, &answer.ebuf);
    pcm_context_close(ctx);
    // Recorded before the output flist is destroyed.
    answer.returnedFlist = out != nullptr;
    pin_flist_destroy(out, nullptr);
    return answer;
}

HostProcess::HostProcess(const Database& database, const std::vector<std::string>& requests,
                         const std::vector<std::string>& held, const std::string& logLevel,
                         const std::optional<std::string>& spool) {
    installSources();
    work_.writeConfig(database, logLevel, spool);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        files_.push_back(work_.write("request" + std::to_string(i) + ".txt", requests[i]).string());
    }
    for (std::size_t i = 0; i < held.size(); ++i) {
        const std::string name = "held" + std::to_string(i) + ".txt";
        // The first held request becomes a FIFO: the host's open for reading blocks until
        // release() or killAtHeld() opens it for writing, and its text is kept for release() to
        // write.
        if (i == 0) {
            pipe_ = (work_.path() / name).string();
            firstHeld_ = held[0];
            // mkfifo fails, among other cases, when the name already exists.
            if (mkfifo(pipe_.c_str(), 0600) != 0) {
                throw std::runtime_error("cannot make the pipe " + pipe_);
            }
            files_.push_back(pipe_);
        } else {
            files_.push_back(work_.write(name, held[i]).string());
        }
    }
}

namespace {

// The pipe opened for writing once the process opens it to read its held
// request: it has answered every request before.
int openWhenReached(const std::string& pipe, pid_t pid) {
    // The process opens the pipe when it gets there; until then there is
    // no reader, and it may also have died on the way.
    int fd = -1;
    // With O_NONBLOCK, opening for writing fails with ENXIO while no reader has opened the pipe.
    while ((fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK)) < 0) {
        int status = 0;
        // Any other error, or waitpid reporting the child ended or failing, means no reader will
        // arrive.
        if (errno != ENXIO || waitpid(pid, &status, WNOHANG) != 0) {
            throw std::runtime_error("the host process ended before its held requests");
        }
        usleep(10000);
    }
    return fd;
}

}  // namespace

void HostProcess::killAtHeld() {
    const int fd = openWhenReached(pipe_, pid_);
    // The host has opened the pipe, so every earlier request has been answered.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    ending_ = "killed by signal 9";
    ::close(fd);
}

void HostProcess::release() {
    const int fd = openWhenReached(pipe_, pid_);
    // A short write counts as a failure; closing afterwards gives the reader end-of-file after the
    // request.
    const bool written =
        ::write(fd, firstHeld_.data(), firstHeld_.size()) == static_cast<ssize_t>(firstHeld_.size());
    ::close(fd);
    if (!written) {
        throw std::runtime_error("cannot hand the held request over");
    }
}

HostProcess::~HostProcess() {
    // A test that failed half-way leaves no host process behind.
    if (pid_ > 0) {
        // The blocking waitpid reaps the child so none is left behind.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

void HostProcess::start() {
    // Everything the child needs is made before fork: it only execs.
    std::vector<std::string> args = {"fmzt", "run", "--module", FMZT_MODULE_PATH};
    args.insert(args.end(), files_.begin(), files_.end());
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    // ZT_PORTAL_PATH is set to the workspace and any inherited value dropped; everything else
    // passes through.
    std::vector<std::string> env = {"ZT_PORTAL_PATH=" + work_.path().string()};
    for (char** e = environ; *e != nullptr; ++e) {
        if (!std::string_view(*e).starts_with("ZT_PORTAL_PATH=")) {
            env.emplace_back(*e);
        }
    }
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    // Built before fork so the child only makes system calls before execve.
    const std::string dir = work_.path().string();
    const std::string out = (work_.path() / "stdout.txt").string();

    pid_ = fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0 || chdir(dir.c_str()) != 0) {
            // 126 marks a failed redirect or chdir and 127 a failed execve, both shown by
            // output().
            _exit(126);
        }
        execve(FMZT_TOOL_PATH, argv.data(), envp.data());
        _exit(127);
    }
}

bool HostProcess::finish() {
    int status = 0;
    // Without a started or still-owned child, nothing is waited for and the result is false.
    if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) {
        ending_ = "not waited for";
        return false;
    }
    pid_ = -1;
    ending_ = WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                  : "exited with status " + std::to_string(WEXITSTATUS(status));
    // A process ended by a signal, as after killAtHeld, is never counted as success.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string HostProcess::output() const {
    return "host process " + ending_ + "\n" + readFile(work_.path() / "stdout.txt");
}

}  // namespace fmzt::test
