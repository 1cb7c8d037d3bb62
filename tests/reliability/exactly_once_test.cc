// Each spooled event at most once into TAVO_EVENTS, none lost: a replayer
// killed at each point of its work, an event spooled after its insert was
// committed, an event the database refuses every time, and an operator's
// flush beside host processes that replay the same spool.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <ctime>
#include <map>
#include <memory>
#include <thread>

#include "Event/event_spool.h"
#include "Event/event_store.h"
#include "Event/test_points.h"
#include "FmEvent/spool_step.h"
#include "reliability_fixture.h"

namespace fmzt::test {
namespace {

#ifdef FMZT_TEST_HOOKS

SpooledEvent spooledEvent(const Database& database, int object, const std::string& verb = "Create") {
    SpooledEvent e;
    e.dataSource = database.dsn;
    e.objName = "Account";
    e.objKey = objectKey(object);
    e.objVerb = verb;
    e.priority = "2";
    e.comment = "spooled";
    e.changeTime = std::time(nullptr) - 60;
    return e;
}

void takeAllRows(const Database& database) {
    adminSession(database).execute("UPDATE TAVO_EVENTS SET \"EVENT_STATUS\" = '1'");
}

bool loggedAtLevelOne(const std::vector<LogRecord>& records, const std::string& text) {
    return std::any_of(records.begin(), records.end(), [&](const LogRecord& r) {
        return r.level == PIN_ERR_LEVEL_ERROR && r.text.find(text) != std::string::npos;
    });
}

class ExactlyOnceTest : public InProcessTest {
protected:
    ExactlyOnceTest() { resetEventTables(kPostgres); }
    ~ExactlyOnceTest() override {
        for (const TestPoint point : {TestPoint::kBeforeSpoolInsert, TestPoint::kAfterSpoolInsert,
                                      TestPoint::kAfterSpoolRowRemoved}) {
            onTestPoint(point, {});
        }
    }
};

TEST_F(ExactlyOnceTest, AReplayerKilledAtAnyPointLosesNothingAndRecordsNothingTwice) {
    struct Case {
        const char* name;
        TestPoint point;
    };
    const Case cases[] = {
        {"identifier kept, before the insert", TestPoint::kBeforeSpoolInsert},
        {"inserted, spool row not yet removed", TestPoint::kAfterSpoolInsert},
        {"spool row removed", TestPoint::kAfterSpoolRowRemoved},
    };
    for (const Case& c : cases) {
        resetEventTables(kPostgres);
        const TempDir dir;
        const std::filesystem::path spool = dir.path() / "s.spool";
        {
            EventSpool waiting(spool.string());
            for (int object = 1; object <= 3; ++object) {
                ASSERT_TRUE(waiting.add(spooledEvent(kPostgres, object)));
            }
        }
        const pid_t child = fork();
        if (child == 0) {
            // Killed the second time the point is reached, as a crash would.
            int reached = 0;
            onTestPoint(c.point, [&reached] {
                if (++reached == 2) {
                    raise(SIGKILL);
                }
            });
            flushSpool(spool, kPostgres);
            _exit(3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child) << c.name;
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << c.name << ": status " << status;

        // The connector takes what was recorded: a second send would now be
        // a second row, not a merge.
        takeAllRows(kPostgres);
        // The killed replayer's lease is free at once: its process is gone.
        EXPECT_TRUE(flushSpool(spool, kPostgres)) << c.name;
        const std::vector<Row> rows = eventRows(kPostgres);
        for (int object = 1; object <= 3; ++object) {
            EXPECT_EQ(rowsOf(rows, object).size(), 1U) << c.name << ", object " << object;
        }
        EXPECT_TRUE(tableFaults(rows, currentEventId(kPostgres)).empty()) << c.name;
        EXPECT_TRUE(EventSpool(spool.string()).oldest(std::nullopt, 10)->empty()) << c.name;
    }
}

// A recording whose insert was committed but whose answer never came (the
// server died right after the commit, and reconnecting failed) spools the
// event with the identifier it was given; the row is there, and the
// connector may already have taken it.
TEST_F(ExactlyOnceTest, AnEventSpooledAfterItsInsertWasCommittedIsNotRecordedTwice) {
    work_.writeConfig(kPostgres, "1");
    ASSERT_FALSE(call(requestText(1)).isError());
    const std::string committedId = *eventRows(kPostgres).at(0)[0];
    takeAllRows(kPostgres);
    {
        EventSpool spool(work_.spoolFile().string());
        SpooledEvent e = spooledEvent(kPostgres, 1);
        e.eventId = committedId;
        ASSERT_TRUE(spool.add(e));
    }
    ASSERT_FALSE(call(requestText(2)).isError());
    const std::vector<Row> rows = eventRows(kPostgres);
    EXPECT_EQ(rowsOf(rows, 1).size(), 1U);
    EXPECT_EQ(rowsOf(rows, 2).size(), 1U);
    EXPECT_TRUE(EventSpool(work_.spoolFile().string()).oldest(std::nullopt, 10)->empty());
    EXPECT_TRUE(loggedAtLevelOne(work_.log(), "recorded already by an earlier replay"));
}

TEST_F(ExactlyOnceTest, AnEventRefusedEveryTimeIsDeadLetteredAndHoldsUpOnlyItsObject) {
    work_.writeConfig(kPostgres, "1");
    const std::string spool = work_.spoolFile().string();
    {
        // Object 1's first event is too long for EVENT_COMMENT: PostgreSQL
        // refuses it every time (22001). Its second event waits behind it;
        // object 2's does not.
        EventSpool waiting(spool);
        SpooledEvent refused = spooledEvent(kPostgres, 1);
        refused.comment = std::string(300, 'c');
        ASSERT_TRUE(waiting.add(refused));
        ASSERT_TRUE(waiting.add(spooledEvent(kPostgres, 1, "Update")));
        ASSERT_TRUE(waiting.add(spooledEvent(kPostgres, 2)));
    }
    ASSERT_FALSE(call(requestText(3)).isError());
    std::vector<Row> rows = eventRows(kPostgres);
    EXPECT_TRUE(rowsOf(rows, 1).empty());
    EXPECT_EQ(rowsOf(rows, 2).size(), 1U) << "later events of other objects flow";
    EXPECT_EQ(rowsOf(rows, 3).size(), 1U) << "the request's own event of another object too";
    // An event of the held object waits behind it.
    ASSERT_FALSE(call(requestText(1)).isError());
    EXPECT_TRUE(rowsOf(eventRows(kPostgres), 1).empty());

    // Tried again (an operator's flush tries at once) until its tries are
    // spent, then dead-lettered; object 1's second event follows.
    EventSpool file(spool);
    for (int flush = 0; flush < kDeadLetterTries && file.deadLetters()->empty(); ++flush) {
        flushSpool(work_.spoolFile(), kPostgres);
    }
    const std::vector<DeadLetter> dead = *file.deadLetters();
    ASSERT_EQ(dead.size(), 1U);
    EXPECT_EQ(dead[0].event.tries, kDeadLetterTries);
    EXPECT_NE(dead[0].event.lastFailure.find("too long"), std::string::npos) << dead[0].event.lastFailure;
    EXPECT_TRUE(loggedAtLevelOne(work_.log(), "EVENT DEAD-LETTERED : objName = |Account| objKey = |" +
                                                  objectKey(1) + "| objVerb = |Create|"));
    rows = eventRows(kPostgres);
    ASSERT_EQ(rowsOf(rows, 1).size(), 2U);
    EXPECT_EQ(rowsOf(rows, 1)[0][3], "Update") << "the spooled event before the request's";
    EXPECT_EQ(rowsOf(rows, 1)[1][3], "Create");
    EXPECT_EQ(rowsOf(rows, 3).size(), 1U);
    EXPECT_TRUE(file.oldest(std::nullopt, 10)->empty());

    // Mended, sent back, recorded (as a row of its own: the connector took
    // the others meanwhile).
    takeAllRows(kPostgres);
    SqlSession& admin = adminSession(kPostgres);
    admin.execute("ALTER TABLE TAVO_EVENTS ALTER COLUMN \"EVENT_COMMENT\" TYPE VARCHAR(1000)");
    ASSERT_TRUE(file.sendBack(dead[0].event.id));
    const bool flushed = flushSpool(work_.spoolFile(), kPostgres);
    rows = eventRows(kPostgres);
    const std::vector<std::string> faults = tableFaults(rows, currentEventId(kPostgres));
    resetEventTables(kPostgres);
    admin.execute("ALTER TABLE TAVO_EVENTS ALTER COLUMN \"EVENT_COMMENT\" TYPE VARCHAR(255)");
    EXPECT_TRUE(flushed);
    EXPECT_EQ(rowsOf(rows, 1).size(), 3U);
    EXPECT_TRUE(faults.empty());
}

// An operator's flush of a large backlog while host processes replay the
// same spool at every request: one replayer at a time, renewing its lease
// for each event, so each event is recorded once and each object's events
// in order.
TEST_F(ExactlyOnceTest, AFlushBesideReplayingHostsRecordsEachEventOnceInOrder) {
    constexpr int kObjects = 100;
    const TempDir shared;
    const std::filesystem::path spool = shared.path() / "shared.spool";
    {
        EventSpool backlog(spool.string());
        for (int object = 1; object <= kObjects; ++object) {
            ASSERT_TRUE(backlog.add(spooledEvent(kPostgres, object, "Create")));
        }
        for (int object = 1; object <= kObjects; ++object) {
            ASSERT_TRUE(backlog.add(spooledEvent(kPostgres, object, "Update")));
        }
    }
    std::vector<std::unique_ptr<HostProcess>> hosts;
    for (int p = 0; p < 2; ++p) {
        std::vector<std::string> requests;
        for (int i = 0; i < 20; ++i) {
            requests.push_back(requestText(10000 + 100 * p + i));
        }
        hosts.push_back(std::make_unique<HostProcess>(kPostgres, requests, std::vector<std::string>{}, "1",
                                                      spool.string()));
    }
    for (auto& host : hosts) {
        host->start();
    }
    bool flushed = false;
    for (int attempt = 0; attempt < 100 && !flushed; ++attempt) {
        flushed = flushSpool(spool, kPostgres);
        if (!flushed) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    for (auto& host : hosts) {
        EXPECT_TRUE(host->finish()) << host->output();
    }
    EXPECT_TRUE(flushSpool(spool, kPostgres));
    const std::vector<Row> rows = eventRows(kPostgres);
    EXPECT_TRUE(tableFaults(rows, currentEventId(kPostgres)).empty());
    for (int object = 1; object <= kObjects; ++object) {
        const std::vector<Row> mine = rowsOf(rows, object);
        ASSERT_EQ(mine.size(), 2U) << "object " << object;
        // Ordered by EVENT_ID: the create was recorded first.
        EXPECT_EQ(mine[0][3], "Create") << "object " << object;
        EXPECT_EQ(mine[1][3], "Update") << "object " << object;
    }
    for (int p = 0; p < 2; ++p) {
        for (int i = 0; i < 20; ++i) {
            EXPECT_EQ(rowsOf(rows, 10000 + 100 * p + i).size(), 1U);
        }
    }
}

#endif

}  // namespace
}  // namespace fmzt::test
