// The stats of several host processes sharing one stats folder: each
// `fmzt run` process answers a known mix of requests, one is killed
// partway, and the folder's sums must say exactly what happened.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Stats/stats_file.h"
#include "Stats/stats_folder.h"
#include "reliability_fixture.h"

namespace fmzt::test {
namespace {

using stats::Counter;

// A change of a /service object, for which no rule exists.
std::string quietRequest(int object) {
    std::string text = requestText(object);
    text.replace(text.find("/account"), 8, "/service");
    return text;
}

// A change made by the connector's own user.
std::string connectorRequest(int object) {
    return "0 PIN_FLD_POID POID [0] \"" + objectKey(object) + " 0\"\n0 PIN_FLD_USERID POID [0] \"" +
           kConnectorUser + "\"\n";
}

// What one process is sent, and what it should count.
struct Plan {
    const Database* database;
    std::vector<std::string> requests;
    std::vector<std::string> held;  // sent only to the process killed partway
};

TEST(MultiProcessStats, SummedCountersMatchWhatEveryProcessDidTheKilledOneIncluded) {
    installSources();
    resetEventTables(kPostgres);
    TempDir shared;
    const std::string folder = (shared.path() / "stats").string();

    std::vector<Plan> plans;
    // Two processes: two quiet requests, one of the connector's own, three
    // objects created, two of them again while their events still wait.
    for (int p = 1; p <= 2; ++p) {
        const int base = 100 * p;
        plans.push_back({&kPostgres,
                         {quietRequest(base), requestText(base + 1), connectorRequest(base),
                          requestText(base + 2), quietRequest(base + 1), requestText(base + 3),
                          requestText(base + 1, 1), requestText(base + 2, 2)},
                         {}});
    }
    // Killed before its held requests: one quiet, two created, one again.
    plans.push_back({&kPostgres,
                     {quietRequest(300), requestText(301), requestText(302), requestText(301)},
                     {requestText(303), requestText(304), quietRequest(305)}});
    // A database without the event tables: every event goes to the spool.
    plans.push_back(
        {&kBarePostgres, {requestText(401), connectorRequest(401), requestText(402), requestText(403)}, {}});

    std::vector<std::unique_ptr<HostProcess>> hosts;
    for (const Plan& plan : plans) {
        hosts.push_back(std::make_unique<HostProcess>(*plan.database, plan.requests, plan.held, "1"));
        const Workspace& work = hosts.back()->workspace();
        work.write("zenTavo.cnf", work.configText(*plan.database, "1") + "stats folder = " + folder + "\n");
    }
    for (auto& host : hosts) {
        host->start();
    }
    hosts[2]->killAtHeld();
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        if (i != 2) {
            EXPECT_TRUE(hosts[i]->finish()) << hosts[i]->output();
        }
    }

    const stats::FolderReading reading = stats::readStatsFolder(folder);
    EXPECT_EQ(reading.problems, std::vector<std::string>{});
    EXPECT_EQ(reading.liveProcesses, 0);
    ASSERT_EQ(reading.totals.size(), 2U);
    const stats::DataSourceTotals& pg = reading.totals.at(kPostgres.dsn);
    const stats::DataSourceTotals& bare = reading.totals.at(kBarePostgres.dsn);

    const struct {
        const stats::DataSourceTotals& totals;
        Counter counter;
        uint64_t expected;
    } cases[] = {
        {pg, Counter::kRequestNoRule, 2 + 2 + 1}, {pg, Counter::kRequestConnectorChange, 1 + 1},
        {pg, Counter::kRequestEvent, 5 + 5 + 3},  {pg, Counter::kRequestError, 0},
        {pg, Counter::kEventRecorded, 3 + 3 + 2}, {pg, Counter::kEventMerged, 2 + 2 + 1},
        {pg, Counter::kEventSpooled, 0},          {pg, Counter::kEventLost, 0},
        {bare, Counter::kRequestEvent, 3},        {bare, Counter::kRequestConnectorChange, 1},
        {bare, Counter::kEventSpooled, 3},        {bare, Counter::kEventRecorded, 0},
        {bare, Counter::kEventLost, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.totals[c.counter], c.expected) << (&c.totals == &pg ? "PostgreSQL " : "without tables ")
                                                   << stats::counterInfo(c.counter).labelValue;
    }
    // Every request counted was timed; every recording too.
    EXPECT_EQ(pg[stats::Histogram::kRequest].count(), 8U + 8U + 4U);
    EXPECT_EQ(pg[stats::Histogram::kStore].count(), 8U + 5U);
    EXPECT_EQ(bare[stats::Histogram::kRequest].count(), 4U);
    // Processes connect once each; the missing table is SQLSTATE class 42.
    EXPECT_EQ(pg[Counter::kStoreConnect], 3U);
    EXPECT_GE(bare.errorsByClass.count("42"), 1U) << ::testing::PrintToString(bare.errorsByClass);
    // The exited processes' files are folded away.
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 2);
}

}  // namespace
}  // namespace fmzt::test
