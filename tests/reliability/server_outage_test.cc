// The PostgreSQL server going away under the module: stopped between
// requests, or killed while several host processes are recording.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "Event/event_spool.h"
#include "FmEvent/circuit_breaker.h"
#include "reliability_fixture.h"

namespace fmzt::test {
namespace {

// A request that fires no event: no rule asks for priority 4.
std::string requestWithoutEvent(int object) {
    return requestText(object, 4);
}

// Kills the server as a crash would (every session cut, no shutdown
// checkpoint) and starts it again with the options it ran with, as the
// server's owner.
void killAndRestartServer() {
    SqlSession& admin = adminSession(kPostgres);
    const std::string data = *admin.query("SHOW data_directory")[0][0];
    const std::string bin = *admin.query("SELECT setting FROM pg_config WHERE name = 'BINDIR'")[0][0];
    const std::string log = (std::filesystem::path(data).parent_path() / "server.log").string();
    std::vector<std::string> args = {bin + "/pg_ctl", "-D", data, "-l",     log, "-m",
                                     "immediate",     "-w", "-s", "restart"};
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const passwd* owner = getuid() == 0 ? getpwnam("postgres") : nullptr;
    const pid_t child = fork();
    if (child == 0) {
        if (owner != nullptr &&
            (setgroups(0, nullptr) != 0 || setgid(owner->pw_gid) != 0 || setuid(owner->pw_uid) != 0)) {
            _exit(126);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("pg_ctl restart -m immediate failed");
    }
}

class ServerStoppedTest : public InProcessTest {
protected:
    ServerStoppedTest() {
        work_.writeConfig(kPostgres);
        resetEventTables(kPostgres);
    }
    ~ServerStoppedTest() override { PostgresServer::shared().start(); }
};

TEST_F(ServerStoppedTest, EventsWhileStoppedAreSpooledAndRecordedOnceBack) {
    struct Case {
        const char* name;
        // Whether the store's connection is still open when the server stops
        // (a request that records nothing leaves it open).
        bool connectionOpen;
    };
    const Case cases[] = {{"connection closed by a recorded event", false},
                          {"connection left open by a request without event", true}};
    int object = 0;
    for (const Case& c : cases) {
        ASSERT_EQ(call(requestText(++object)).isError(), false) << c.name;
        ASSERT_EQ(rowsOf(eventRows(kPostgres), object).size(), 1U) << c.name;
        if (c.connectionOpen) {
            call(requestWithoutEvent(++object));
        }
        PostgresServer::shared().stop();
        const int firstSpooled = object + 1;
        for (int i = 0; i < 3; ++i) {
            work_.clearLog();
            const Answer answer = call(requestText(++object));
            EXPECT_FALSE(answer.isError()) << c.name << ", request " << object;
            EXPECT_TRUE(spoolReported(work_.log(), object)) << c.name << ", request " << object;
        }
        PostgresServer::shared().start();
        // The requests while it was down opened the breaker: the next one
        // tries the server once its first window has passed.
        std::this_thread::sleep_for(CircuitBreaker::kFirstWindow);
        const int lastSpooled = object;
        // A replay is bounded in time: on a slow machine the first requests
        // may leave events (their own behind the older ones) to the next.
        for (int i = 0; i < 3; ++i) {
            const Answer answer = call(requestText(++object));
            EXPECT_FALSE(answer.isError()) << c.name << ", request " << object;
            EXPECT_TRUE(answer.returnedFlist) << c.name << ", request " << object;
        }
        EXPECT_EQ(rowsOf(eventRows(kPostgres), firstSpooled).size(), 1U)
            << c.name << ": the requests after the restart replayed nothing";
        EXPECT_TRUE(flushSpool(work_.spoolFile(), kPostgres)) << c.name;
        const std::vector<Row> rows = eventRows(kPostgres);
        for (int n = firstSpooled; n <= object; ++n) {
            EXPECT_EQ(rowsOf(rows, n).size(), 1U) << c.name << ": the event of request " << n;
        }
        // Replayed first: the spooled events got the lower identifiers.
        EXPECT_LT(std::stoll(*rowsOf(rows, lastSpooled)[0][0]),
                  std::stoll(*rowsOf(rows, lastSpooled + 1)[0][0]))
            << c.name;
        EXPECT_EQ(tableFaults(rows, currentEventId(kPostgres)), std::vector<std::string>{}) << c.name;
    }
}

// Every event that fired is in TAVO_EVENTS once, as its own row or merged:
// no event lost, none twice, no identifier twice. Returns the count of
// events that went through the spool.
int expectEveryEventOnce(const std::vector<std::vector<int>>& objectsPerHost,
                         const std::vector<std::unique_ptr<HostProcess>>& hosts) {
    const std::vector<Row> rows = eventRows(kPostgres);
    EXPECT_EQ(tableFaults(rows, currentEventId(kPostgres)), std::vector<std::string>{});
    int spooled = 0;
    int lost = 0;
    int events = 0;
    for (std::size_t p = 0; p < hosts.size(); ++p) {
        const std::vector<LogRecord> log = hosts[p]->workspace().log();
        for (const int object : objectsPerHost[p]) {
            const std::size_t found = rowsOf(rows, object).size();
            EXPECT_EQ(found, 1U) << "object " << object;
            lost += found == 0 ? 1 : 0;
            ++events;
            spooled += spoolReported(log, object) ? 1 : 0;
        }
    }
    std::cout << "events lost: " << lost << " of " << events << ", through the spool: " << spooled << "\n";
    return spooled;
}

TEST(ServerKilledTest, EveryEventOfABurstIsRecordedOnce) {
    installSources();
    resetEventTables(kPostgres);
    constexpr int kProcesses = 4;
    constexpr int kBurst = 60;
    constexpr int kAfterRestart = 3;
    auto objectOf = [](int process, int request) { return 1000 * (process + 1) + request; };

    std::vector<std::unique_ptr<HostProcess>> hosts;
    std::vector<std::vector<int>> objects(kProcesses);
    for (int p = 0; p < kProcesses; ++p) {
        std::vector<std::string> burst;
        std::vector<std::string> after;
        for (int i = 0; i < kBurst + kAfterRestart; ++i) {
            (i < kBurst ? burst : after).push_back(requestText(objectOf(p, i)));
            objects[static_cast<std::size_t>(p)].push_back(objectOf(p, i));
        }
        hosts.push_back(std::make_unique<HostProcess>(kPostgres, burst, after));
    }
    for (auto& host : hosts) {
        host->start();
    }
    // Kill it once a quarter of the burst is in, so that every process is
    // recording when it happens.
    const auto waitingSince = std::chrono::steady_clock::now();
    while (eventRows(kPostgres).size() < kProcesses * kBurst / 4 &&
           std::chrono::steady_clock::now() - waitingSince < std::chrono::minutes(2)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    killAndRestartServer();
    for (auto& host : hosts) {
        host->release();
    }
    for (auto& host : hosts) {
        EXPECT_TRUE(host->finish()) << host->output();
    }
    // What the last requests left in a spool (a process still backing off
    // after a failed replay), as an operator would send it after an outage.
    for (auto& host : hosts) {
        EXPECT_TRUE(flushSpool(host->workspace().spoolFile(), kPostgres));
    }
    expectEveryEventOnce(objects, hosts);
}

TEST(SharedSpoolTest, ProcessesSpoolingIntoOneFileGetEveryEventBackOnce) {
    installSources();
    resetEventTables(kPostgres);
    const TempDir shared;
    const std::filesystem::path spool = shared.path() / "shared.spool";
    constexpr int kProcesses = 3;
    constexpr int kDuringOutage = 12;
    constexpr int kAfter = 3;

    PostgresServer::shared().stop();
    std::vector<std::unique_ptr<HostProcess>> hosts;
    std::vector<std::vector<int>> objects(kProcesses);
    for (int p = 0; p < kProcesses; ++p) {
        std::vector<std::string> during;
        std::vector<std::string> after;
        for (int i = 0; i < kDuringOutage + kAfter; ++i) {
            const int object = 5000 + 100 * p + i;
            (i < kDuringOutage ? during : after).push_back(requestText(object));
            objects[static_cast<std::size_t>(p)].push_back(object);
        }
        hosts.push_back(std::make_unique<HostProcess>(kPostgres, during, after, "3", spool.string()));
    }
    for (auto& host : hosts) {
        host->start();
    }
    const auto waitingSince = std::chrono::steady_clock::now();
    std::size_t waiting = 0;
    while ((waiting = EventSpool(spool.string())
                          .oldest(std::nullopt, 1000)
                          .value_or(std::vector<SpooledEvent>{})
                          .size()) < static_cast<std::size_t>(kProcesses * kDuringOutage) &&
           std::chrono::steady_clock::now() - waitingSince < std::chrono::minutes(2)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(waiting, static_cast<std::size_t>(kProcesses * kDuringOutage)) << "events in the shared spool";
    PostgresServer::shared().start();
    // All of them replay at once: one at a time takes the spool.
    for (auto& host : hosts) {
        host->release();
    }
    for (auto& host : hosts) {
        EXPECT_TRUE(host->finish()) << host->output();
    }
    EXPECT_TRUE(flushSpool(spool, kPostgres));
    // The events after the restart may have queued behind them.
    EXPECT_GE(expectEveryEventOnce(objects, hosts), kProcesses * kDuringOutage);
    EXPECT_EQ(EventSpool(spool.string()).oldest(std::nullopt, 10)->size(), 0U);
}

}  // namespace
}  // namespace fmzt::test
