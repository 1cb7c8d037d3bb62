// The connector taking the pending row between the store's lookup and its
// merge: the later change must still reach the table, as a new row,
// whether or not it would have changed the priority.
#include <gtest/gtest.h>

#include "Event/event_store.h"
#include "Event/test_points.h"
#include "store_fixture.h"

namespace fmzt::test {
namespace {

#ifdef FMZT_TEST_HOOKS

class MergeRaceTest : public ::testing::TestWithParam<SourceCase> {
protected:
    void SetUp() override { installTestSources(); }
    // Clears the hook, so a callback that captured the test's local connector is never left
    // installed for a later test.
    ~MergeRaceTest() override { onTestPoint(TestPoint::kBeforeMergeUpdate, {}); }

    LogCapture log;
    EventStore store;
};

TEST_P(MergeRaceTest, ARowTakenBeforeTheMergeLeavesTheChangeInANewRow) {
    struct Case {
        const char* name;
        const char* secondPriority;
    };
    const Case cases[] = {
        {"priority not lower: nothing would be written", "3"},
        {"priority lower: the update would lower it", "1"},
    };
    const SourceCase& source = GetParam();
    store.replaceSettings(source.dsn, source.user, source.password, "TAVO_EVENTS");
    ASSERT_TRUE(store.connect()) << log.storeText();
    for (const Case& c : cases) {
        resetTables(source, {"1"});
        ASSERT_TRUE(store.sendEvent("10", "Account", "k", "Update", "2", "first")) << log.storeText();
        SqlSession connector(directConnectionString(source));
        // The callback first clears itself, so it runs at most once. It then marks the pending row
        // taken over the other connection, just before the store's merge update.
        onTestPoint(TestPoint::kBeforeMergeUpdate, [&connector] {
            onTestPoint(TestPoint::kBeforeMergeUpdate, {});
            connector.execute("UPDATE TAVO_EVENTS SET \"EVENT_STATUS\" = '1'");
        });
        ASSERT_TRUE(store.sendEvent("11", "Account", "k", "Update", c.secondPriority, "second"))
            << c.name << "\n"
            << log.storeText();
        const std::vector<Row> rows = eventRows(source);
        ASSERT_EQ(rows.size(), 2U) << c.name;
        EXPECT_EQ(rows[0], (Row{"10", "k", "Account", "Update", "2", "1", "first"})) << c.name;
        // The second event ends up in its own pending row with identifier "11", whether its
        // priority would have changed the first row or not.
        EXPECT_EQ(rows[1], (Row{"11", "k", "Account", "Update", c.secondPriority, "0", "second"})) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, MergeRaceTest, ::testing::Values(kSqliteSource, kPostgresSource),
                         [](const auto& info) {
                             return std::string(info.param.postgres ? "PostgreSQL" : "SQLite");
                         });

#endif

}  // namespace
}  // namespace fmzt::test
