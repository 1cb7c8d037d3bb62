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
        const int lastSpooled = object;
        for (int i = 0; i < 3; ++i) {
            const Answer answer = call(requestText(++object));
            EXPECT_FALSE(answer.isError()) << c.name << ", request " << object;
            EXPECT_TRUE(answer.returnedFlist) << c.name << ", request " << object;
            EXPECT_EQ(rowsOf(eventRows(kPostgres), object).size(), 1U)
                << c.name << ": request " << object << " after the restart recorded nothing";
        }
        const std::vector<Row> rows = eventRows(kPostgres);
        for (int spooled = firstSpooled; spooled <= lastSpooled; ++spooled) {
            EXPECT_EQ(rowsOf(rows, spooled).size(), 1U) << c.name << ": the event of request " << spooled;
        }
        // Replayed first: the spooled events got the lower identifiers.
        EXPECT_LT(std::stoll(*rowsOf(rows, lastSpooled)[0][0]),
                  std::stoll(*rowsOf(rows, lastSpooled + 1)[0][0]))
            << c.name;
        EXPECT_EQ(tableFaults(rows, currentEventId(kPostgres)), std::vector<std::string>{}) << c.name;
    }
}

TEST(ServerKilledTest, EveryEventOfABurstIsRecordedWholeOrReportedLost) {
    installSources();
    resetEventTables(kPostgres);
    constexpr int kProcesses = 4;
    constexpr int kBurst = 60;
    constexpr int kAfterRestart = 3;
    auto objectOf = [](int process, int request) { return 1000 * (process + 1) + request; };

    std::vector<std::unique_ptr<HostProcess>> hosts;
    for (int p = 0; p < kProcesses; ++p) {
        std::vector<std::string> burst;
        std::vector<std::string> after;
        for (int i = 0; i < kBurst + kAfterRestart; ++i) {
            (i < kBurst ? burst : after).push_back(requestText(objectOf(p, i)));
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

    const std::vector<Row> rows = eventRows(kPostgres);
    EXPECT_EQ(tableFaults(rows, currentEventId(kPostgres)), std::vector<std::string>{});
    int lost = 0;
    for (int p = 0; p < kProcesses; ++p) {
        const std::vector<LogRecord> log = hosts[static_cast<std::size_t>(p)]->workspace().log();
        for (int i = 0; i < kBurst + kAfterRestart; ++i) {
            const std::vector<Row> mine = rowsOf(rows, objectOf(p, i));
            EXPECT_LE(mine.size(), 1U) << "object " << objectOf(p, i);
            if (mine.empty()) {
                ++lost;
                EXPECT_TRUE(lossReported(log, objectOf(p, i)))
                    << "the event of object " << objectOf(p, i) << " is missing and was not reported";
            }
            if (i >= kBurst) {
                EXPECT_EQ(mine.size(), 1U) << "request " << i << " of process " << p << " after the restart";
            }
        }
    }
    std::cout << "events lost to the killed server, each reported: " << lost << " of "
              << kProcesses * (kBurst + kAfterRestart) << "\n";
}

}  // namespace
}  // namespace fmzt::test
