// The spool under partial failures, through the pipeline: a spool path
// that is not the host user's own, a spool on a full file system. Each
// event is recorded once, and none is lost while the database is up.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "Event/event_spool.h"
#include "reliability_fixture.h"

namespace fmzt::test {
namespace {

namespace fs = std::filesystem;

bool loggedAtLevelOne(const std::vector<LogRecord>& records, const std::string& text) {
    return std::any_of(records.begin(), records.end(), [&](const LogRecord& r) {
        return r.level == PIN_ERR_LEVEL_ERROR && r.text.find(text) != std::string::npos;
    });
}

class SpoolDeliveryTest : public InProcessTest {
protected:
    SpoolDeliveryTest() { resetEventTables(kSqlite); }
};

TEST_F(SpoolDeliveryTest, ARefusedSpoolIsLeftAloneAndEventsAreRecordedAsWithoutOne) {
    work_.writeRules(ruleText());
    // Another user's spool, holding an event it forged for this data source.
    const fs::path spool = work_.spoolFile();
    {
        EventSpool forged(spool.string());
        SpooledEvent e;
        e.dataSource = kSqlite.dsn;
        e.objName = "Forged";
        e.objKey = objectKey(666);
        e.objVerb = "Create";
        e.priority = "1";
        ASSERT_TRUE(forged.add(e)) << forged.lastError();
    }
    ASSERT_EQ(chown(spool.c_str(), 65534, 65534), 0);
    const std::string bytes = readFile(spool);

    work_.writeConfig(kSqlite, "1");
    for (int object = 1; object <= 2; ++object) {
        EXPECT_FALSE(call(requestText(object)).isError());
    }
    const std::vector<Row> rows = eventRows(kSqlite);
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0][1], objectKey(1));
    EXPECT_EQ(rows[1][1], objectKey(2));
    EXPECT_EQ(readFile(spool), bytes) << "the refused file is neither read nor written";
    const std::vector<LogRecord> log = work_.log();
    EXPECT_TRUE(loggedAtLevelOne(log, "EVENT SPOOL REFUSED : " + spool.string() + " is owned by uid 65534"));
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const LogRecord& r) { return r.text.find("EVENT SPOOL REFUSED") == 0; }),
              1)
        << "said once, not at every request";

    // As with the spool off: a request whose store cannot connect is not
    // examined, and nothing goes to the refused file.
    work_.writeConfig("rel_nowhere", "", "", "1");
    call(requestText(3));
    EXPECT_EQ(readFile(spool), bytes);
}

}  // namespace
}  // namespace fmzt::test
