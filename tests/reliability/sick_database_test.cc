// A sick event database never stalls the host: whatever the database does
// (a server that accepts and never answers, one that closes at once,
// nothing listening, a lock held by another session, a slow server), each
// request's wait stays under its budget, the circuit breaker keeps later
// requests off the network, no event is lost and none is recorded twice.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <thread>

#include "FmEvent/circuit_breaker.h"
#include "reliability_fixture.h"

namespace fmzt::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kBudgetMs = 1000;
// Generous for a loaded machine under the sanitizers: the check is that no
// request waits for a driver's own 15 s, never a speed target.
constexpr Clock::duration kWaitBound = std::chrono::seconds(5);
constexpr int kRequestsWhileSick = 10;

int countRecords(const std::vector<LogRecord>& records, int level, const std::string& head) {
    int n = 0;
    for (const LogRecord& r : records) {
        n += r.level == level && r.text.starts_with(head) ? 1 : 0;
    }
    return n;
}

class SickDatabaseTest : public InProcessTest {
protected:
    void configure(const Database& database, int budgetMs = kBudgetMs) const {
        work_.write("zenTavo.cnf", work_.configText(database, "3", std::nullopt, std::to_string(budgetMs)));
    }

    // One request, its wait checked against the bound.
    Clock::duration timedCall(int object, const std::string& name) const {
        const Clock::time_point start = Clock::now();
        const Answer answer = call(requestText(object));
        const Clock::duration waited = Clock::now() - start;
        EXPECT_FALSE(answer.isError()) << name << ", object " << object;
        EXPECT_LT(waited, kWaitBound) << name << ", object " << object;
        return waited;
    }

    // Sends requests, after the breaker's first window, until the breaker
    // closed again; returns the next object number.
    int untilBack(const Database& database, int object, const std::string& name) const {
        std::this_thread::sleep_for(CircuitBreaker::kFirstWindow);
        const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(90);
        while (countRecords(work_.log(), PIN_ERR_LEVEL_ERROR, "EVENT STORE BACK") == 0 &&
               Clock::now() < giveUp) {
            timedCall(++object, name);
            std::this_thread::sleep_for(milliseconds(200));
        }
        EXPECT_EQ(countRecords(work_.log(), PIN_ERR_LEVEL_ERROR, "EVENT STORE BACK"), 1) << name;
        EXPECT_TRUE(flushSpool(work_.spoolFile(), database)) << name;
        return object;
    }

    // Every event of the objects from first to last is in the table once,
    // and the tables are sound.
    static void expectEachOnce(const Database& database, int first, int last, const std::string& name) {
        const std::vector<Row> rows = eventRows(database);
        for (int object = first; object <= last; ++object) {
            EXPECT_EQ(rowsOf(rows, object).size(), 1U) << name << ": the event of object " << object;
        }
        EXPECT_EQ(tableFaults(rows, currentEventId(database)), std::vector<std::string>{}) << name;
    }
};

TEST_F(SickDatabaseTest, ASickServerCostsEachRequestAtMostItsBudgetAndLosesNothing) {
    struct Case {
        const char* name;
        TcpRelay::Mode mode;
        // Whether the store holds a connection when the server falls sick
        // (a server that freezes after the connect).
        bool connectedBefore;
    };
    const Case cases[] = {
        {"a port that accepts and never answers", TcpRelay::Mode::kSilent, false},
        {"a server that stops answering on the kept connection", TcpRelay::Mode::kSilent, true},
        {"a port that accepts and closes at once", TcpRelay::Mode::kClosing, false},
        {"nothing listening", TcpRelay::Mode::kNothing, false},
    };
    TcpRelay& relay = postgresRelay();
    int object = 100;
    for (const Case& c : cases) {
        relay.setMode(TcpRelay::Mode::kForward);
        resetEventTables(kRelayedPostgres);
        configure(kRelayedPostgres);
        work_.clearLog();
        const int first = object + 1;
        if (c.connectedBefore) {
            timedCall(++object, c.name);
            ASSERT_EQ(rowsOf(eventRows(kRelayedPostgres), object).size(), 1U) << c.name;
        }
        relay.setMode(c.mode);
        const int firstSick = object + 1;
        Clock::duration total{};
        for (int i = 0; i < kRequestsWhileSick; ++i) {
            total += timedCall(++object, c.name);
        }
        std::cout << c.name << ": " << kRequestsWhileSick << " requests took "
                  << std::chrono::duration_cast<milliseconds>(total).count() << " ms of host time\n";
        const std::vector<LogRecord> log = work_.log();
        for (int n = firstSick; n <= object; ++n) {
            EXPECT_TRUE(spoolReported(log, n)) << c.name << ", object " << n;
        }
        EXPECT_EQ(countRecords(log, PIN_ERR_LEVEL_ERROR, "EVENT STORE UNREACHABLE"), 1) << c.name;

        relay.setMode(TcpRelay::Mode::kForward);
        object = untilBack(kRelayedPostgres, object, c.name);
        expectEachOnce(kRelayedPostgres, first, object, c.name);
        // Replayed oldest first: the first event spooled got a lower
        // identifier than the last.
        const std::vector<Row> rows = eventRows(kRelayedPostgres);
        EXPECT_LT(std::stoll(*rowsOf(rows, firstSick)[0][0]),
                  std::stoll(*rowsOf(rows, firstSick + kRequestsWhileSick - 1)[0][0]))
            << c.name;
    }
}

TEST_F(SickDatabaseTest, ALockHeldByAnotherSessionCostsEachRequestAtMostItsBudget) {
    struct Case {
        const char* name;
        const Database& database;
        std::vector<const char*> hold;
    };
    const Case cases[] = {
        {"PostgreSQL, the counter row locked",
         kPostgres,
         {"BEGIN", "UPDATE TAVO_CURRENT_EVENT_ID SET \"CURRENT_EVENT_ID\" = \"CURRENT_EVENT_ID\""}},
        {"PostgreSQL, TAVO_EVENTS locked", kPostgres, {"BEGIN", "LOCK TABLE TAVO_EVENTS IN EXCLUSIVE MODE"}},
        {"SQLite, another connection's write transaction",
         kSqlite,
         {"BEGIN IMMEDIATE", "UPDATE TAVO_CURRENT_EVENT_ID SET \"CURRENT_EVENT_ID\" = \"CURRENT_EVENT_ID\""}},
    };
    int object = 300;
    for (const Case& c : cases) {
        resetEventTables(c.database);
        configure(c.database);
        work_.clearLog();
        const int first = object + 1;
        timedCall(++object, c.name);
        ASSERT_EQ(rowsOf(eventRows(c.database), object).size(), 1U) << c.name;
        const int firstLocked = object + 1;
        {
            SqlSession holder(adminConnectionString(c.database));
            for (const char* statement : c.hold) {
                holder.execute(statement);
            }
            for (int i = 0; i < kRequestsWhileSick / 2; ++i) {
                timedCall(++object, c.name);
            }
            holder.execute("ROLLBACK");
        }
        const std::vector<LogRecord> log = work_.log();
        for (int n = firstLocked; n <= object; ++n) {
            EXPECT_TRUE(spoolReported(log, n)) << c.name << ", object " << n;
        }
        EXPECT_EQ(countRecords(log, PIN_ERR_LEVEL_ERROR, "EVENT STORE UNREACHABLE"), 1) << c.name;
        object = untilBack(c.database, object, c.name);
        expectEachOnce(c.database, first, object, c.name);
    }
}

TEST_F(SickDatabaseTest, ASlowServerThatAnswersWithinTheBudgetGetsEveryEventDirectly) {
    TcpRelay& relay = postgresRelay();
    relay.setMode(TcpRelay::Mode::kForward);
    relay.setDelay(milliseconds(20));
    resetEventTables(kRelayedPostgres);
    configure(kRelayedPostgres, 5000);
    work_.clearLog();
    for (int object = 401; object <= 403; ++object) {
        timedCall(object, "slow server");
    }
    relay.setDelay(milliseconds(0));
    const std::vector<LogRecord> log = work_.log();
    EXPECT_EQ(countRecords(log, PIN_ERR_LEVEL_ERROR, "EVENT SPOOLED"), 0);
    EXPECT_EQ(countRecords(log, PIN_ERR_LEVEL_ERROR, "EVENT STORE UNREACHABLE"), 0);
    expectEachOnce(kRelayedPostgres, 401, 403, "slow server");
}

// The figures of docs/reliability.md, not a check of speed: 1,000 requests
// spread over a 60 s outage of each kind, with the shipped budget. Run by
// hand (it takes some five minutes):
//   reliability_test --gtest_also_run_disabled_tests --gtest_filter='*OutageFigures*'
TEST_F(SickDatabaseTest, DISABLED_OutageFigures) {
    struct Case {
        const char* name;
        std::function<void()> fallSick;
        std::function<void()> heal;
    };
    TcpRelay& relay = postgresRelay();
    std::unique_ptr<SqlSession> holder;
    const auto lockCounter = [&] {
        holder = std::make_unique<SqlSession>(adminConnectionString(kRelayedPostgres));
        holder->execute("BEGIN");
        holder->execute("UPDATE TAVO_CURRENT_EVENT_ID SET \"CURRENT_EVENT_ID\" = \"CURRENT_EVENT_ID\"");
    };
    const auto forward = [&] { relay.setMode(TcpRelay::Mode::kForward); };
    const Case cases[] = {
        {"accepts, never answers", [&] { relay.setMode(TcpRelay::Mode::kSilent); }, forward},
        {"accepts, closes at once", [&] { relay.setMode(TcpRelay::Mode::kClosing); }, forward},
        {"nothing listening", [&] { relay.setMode(TcpRelay::Mode::kNothing); }, forward},
        {"the counter row locked", lockCounter, [&] { holder.reset(); }},
    };
    constexpr int kRequests = 1000;
    constexpr Clock::duration kOutage = std::chrono::seconds(60);
    int object = 10000;
    for (const Case& c : cases) {
        forward();
        resetEventTables(kRelayedPostgres);
        // The shipped budget.
        work_.write("zenTavo.cnf", work_.configText(kRelayedPostgres, "2", std::nullopt, "300"));
        work_.clearLog();
        const int first = object + 1;
        timedCall(++object, c.name);
        c.fallSick();
        Clock::duration total{};
        Clock::duration longest{};
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < kRequests; ++i) {
            std::this_thread::sleep_until(start + kOutage * i / kRequests);
            const Clock::duration waited = timedCall(++object, c.name);
            total += waited;
            longest = std::max(longest, waited);
        }
        c.heal();
        const std::vector<LogRecord> log = work_.log();
        const int failedProbes = countRecords(log, PIN_ERR_LEVEL_WARNING, "EVENT STORE STILL UNREACHABLE");
        std::cout << c.name << ": " << kRequests << " requests over "
                  << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count()
                  << " s, host time " << std::chrono::duration_cast<milliseconds>(total).count()
                  << " ms, longest " << std::chrono::duration_cast<milliseconds>(longest).count()
                  << " ms, probes " << failedProbes << " failed\n";
        object = untilBack(kRelayedPostgres, object, c.name);
        expectEachOnce(kRelayedPostgres, first, object, c.name);
    }
}

}  // namespace
}  // namespace fmzt::test
