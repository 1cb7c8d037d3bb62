// The spool on real SQLite files: what it keeps and in which order, its
// permissions, bad files moved aside, paths that cannot be written, the
// replay lease and several processes adding at once.
#include "Event/event_spool.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host_log.h"
#include "pcm.h"
#include "temp_dir.h"

namespace fmzt::test {
namespace {

// Builds the n-th test event. Even n get the event id 100 + n and odd n an empty one. The priority
// cycles through 1 to 3. The object key and the change time carry n, so order can be checked by
// key.
SpooledEvent eventOf(const std::string& dataSource, int n) {
    SpooledEvent e;
    e.dataSource = dataSource;
    e.eventId = n % 2 == 0 ? std::to_string(100 + n) : "";
    e.objName = "Account";
    e.objKey = "0.0.0.1 /account " + std::to_string(n);
    e.objVerb = "Create";
    e.priority = std::to_string(n % 3 + 1);
    // The comment holds '|' and single quotes, so the round trip below checks that such characters
    // come back unchanged.
    e.comment = "comment with | and 'quotes' " + std::to_string(n);
    e.changeTime = 1700000000 + n;
    return e;
}

std::vector<std::string> keysOf(const std::vector<SpooledEvent>& events) {
    std::vector<std::string> keys;
    for (const SpooledEvent& e : events) {
        keys.push_back(e.objKey);
    }
    return keys;
}

// A file of the user's own, as the spool must be.
void writeBytes(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    std::filesystem::permissions(file, std::filesystem::perms(0600));
}

// Lists the files beside the spool that are named like it with ".bad-" added, which is where the
// tests expect an unusable file to be moved.
std::vector<std::filesystem::path> movedAside(const std::filesystem::path& spool) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(spool.parent_path())) {
        if (entry.path().filename().string().starts_with(spool.filename().string() + ".bad-")) {
            found.push_back(entry.path());
        }
    }
    return found;
}

class EventSpoolTest : public ::testing::Test {
protected:
    // Every log level goes to the log file of the test, so tests can search it for the records of
    // the spool; the destructor sets the level back to errors only.
    EventSpoolTest() { logEverythingTo(logFile()); }
    ~EventSpoolTest() override { pin_err_set_level(PIN_ERR_LEVEL_ERROR); }

    std::filesystem::path logFile() const { return dir_.path() / "test.log"; }
    std::filesystem::path spoolFile() const { return dir_.path() / "fmzt.log.spool"; }

    TempDir dir_;
};

TEST_F(EventSpoolTest, KeepsEveryFieldOldestFirstPerDataSourceUntilRemoved) {
    EventSpool spool(spoolFile().string());
    EXPECT_EQ(spool.holdsEventsFor("a"), false);
    // Reading from a spool whose file is missing yields an empty list, not an error.
    EXPECT_EQ(spool.oldest(std::nullopt, 10)->size(), 0U);
    EXPECT_FALSE(std::filesystem::exists(spoolFile())) << "reading must not make the file";

    // Odd n go to "a" and even n to "b", so a holds events 1, 3 and 5 and b holds 2 and 4.
    for (int n = 1; n <= 5; ++n) {
        ASSERT_TRUE(spool.add(eventOf(n % 2 == 0 ? "b" : "a", n))) << spool.lastError();
    }
    struct stat info {};
    ASSERT_EQ(stat(spoolFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U) << "readable by its owner only";

    const std::vector<SpooledEvent> forA = *spool.oldest("a", 10);
    EXPECT_EQ(keysOf(forA),
              (std::vector<std::string>{"0.0.0.1 /account 1", "0.0.0.1 /account 3", "0.0.0.1 /account 5"}));
    // With no data source the oldest events of all sources come first, so a limit of 2 gives event
    // 1 from a and event 2 from b.
    EXPECT_EQ(keysOf(*spool.oldest(std::nullopt, 2)),
              (std::vector<std::string>{"0.0.0.1 /account 1", "0.0.0.1 /account 2"}));
    const SpooledEvent expected = eventOf("b", 2);
    const SpooledEvent got = spool.oldest("b", 1)->at(0);
    EXPECT_EQ(got.dataSource, "b");
    EXPECT_EQ(got.eventId, expected.eventId);
    EXPECT_EQ(got.objName, expected.objName);
    EXPECT_EQ(got.objVerb, expected.objVerb);
    EXPECT_EQ(got.priority, expected.priority);
    EXPECT_EQ(got.comment, expected.comment);
    EXPECT_EQ(got.changeTime, expected.changeTime);
    // A freshly added event already reports one try.
    EXPECT_EQ(got.tries, 1);

    // Noting a failure raises tries by one and keeps the reason and the time of the next try.
    EXPECT_TRUE(spool.noteFailure(got.id, "refused", 1234));
    EXPECT_EQ(spool.oldest("b", 1)->at(0).tries, 2);
    EXPECT_EQ(spool.oldest("b", 1)->at(0).lastFailure, "refused");
    EXPECT_EQ(spool.oldest("b", 1)->at(0).nextTryMs, 1234);
    EXPECT_TRUE(spool.remove(got.id));
    EXPECT_FALSE(spool.remove(got.id)) << "removed twice";
    EXPECT_EQ(spool.holdsEventsFor("b"), true);
    EXPECT_TRUE(spool.remove(spool.oldest("b", 1)->at(0).id));
    EXPECT_EQ(spool.holdsEventsFor("b"), false);
    EXPECT_EQ(spool.holdsEventsFor("a"), true);

    // Another handle on the same file, as another process would have.
    EventSpool other(spoolFile().string());
    // The second handle sees only the a events, because both b events were removed above.
    EXPECT_EQ(keysOf(*other.oldest(std::nullopt, 10)), keysOf(forA));
}

TEST_F(EventSpoolTest, WaitingCountsEachDataSourceWithItsOldestChange) {
    EventSpool spool(spoolFile().string());
    EXPECT_EQ(spool.waiting()->size(), 0U) << "a missing file holds none";
    for (int n = 1; n <= 5; ++n) {
        ASSERT_TRUE(spool.add(eventOf(n % 2 == 0 ? "b" : "a", n))) << spool.lastError();
    }
    const std::vector<SpoolDepth> depths = *spool.waiting();
    // Entries come sorted by data source, each with its event count and the change time of its
    // oldest event: a has 3 events from 1700000001 and b has 2 from 1700000002.
    ASSERT_EQ(depths.size(), 2U);
    EXPECT_EQ(depths[0].dataSource, "a");
    EXPECT_EQ(depths[0].events, 3);
    EXPECT_EQ(depths[0].oldestChange, eventOf("a", 1).changeTime);
    EXPECT_EQ(depths[1].dataSource, "b");
    EXPECT_EQ(depths[1].events, 2);
    EXPECT_EQ(depths[1].oldestChange, eventOf("b", 2).changeTime);
}

TEST_F(EventSpoolTest, AFileThatIsNoSpoolIsMovedAsideAndANewSpoolStarts) {
    struct Case {
        const char* name;
        void (*make)(const std::filesystem::path&);
    };
    // Each case writes a file at the spool path that the spool must not use as its own. The cases
    // are plain text, a file that starts with the SQLite header string but holds only filler after
    // it, and a valid SQLite database with a table of its own.
    const Case cases[] = {
        {"text file", [](const std::filesystem::path& p) { writeBytes(p, "not a database at all\n"); }},
        {"damaged SQLite header",
         [](const std::filesystem::path& p) {
             std::string bytes = "SQLite format 3";
             bytes.push_back('\0');
             bytes += std::string(4096, '\x7f');
             writeBytes(p, bytes);
         }},
        {"SQLite database of another program",
         [](const std::filesystem::path& p) {
             sqlite3* db = nullptr;
             sqlite3_open(p.c_str(), &db);
             sqlite3_exec(db, "CREATE TABLE mine (x INTEGER); INSERT INTO mine VALUES (42)", nullptr, nullptr,
                          nullptr);
             sqlite3_close(db);
             std::filesystem::permissions(p, std::filesystem::perms(0600));
         }},
    };
    for (const Case& c : cases) {
        // Each round starts with no spool and no earlier moved-aside files, so exactly one
        // moved-aside file can belong to this case; the log is emptied so that only the records of
        // this case are searched.
        std::filesystem::remove(spoolFile());
        for (const auto& old : movedAside(spoolFile())) {
            std::filesystem::remove(old);
        }
        c.make(spoolFile());
        // These are the bytes before the spool opens, used to check that the moved-aside file is
        // the same file and was not rewritten.
        const std::string original = readFile(spoolFile());
        std::filesystem::resize_file(logFile(), 0);

        EventSpool spool(spoolFile().string());
        // Adding succeeds on a new spool at the same path once the old file is out of the way.
        ASSERT_TRUE(spool.add(eventOf("a", 1))) << c.name << ": " << spool.lastError();
        EXPECT_EQ(spool.oldest("a", 10)->size(), 1U) << c.name;

        const std::vector<std::filesystem::path> aside = movedAside(spoolFile());
        ASSERT_EQ(aside.size(), 1U) << c.name;
        EXPECT_EQ(readFile(aside[0]), original) << c.name << ": the old file is kept whole";
        bool reported = false;
        for (const LogRecord& r : readLogRecords(logFile())) {
            // Only an error-level record that names both the spool path and the moved-aside path
            // counts.
            reported |= r.level == PIN_ERR_LEVEL_ERROR &&
                        r.text.find(spoolFile().string()) != std::string::npos &&
                        r.text.find(aside[0].string()) != std::string::npos;
        }
        EXPECT_TRUE(reported) << c.name << ": no level 1 record names both paths";
    }
}

TEST_F(EventSpoolTest, AnEmptyFileBecomesASpoolAndNothingIsMovedAside) {
    // An empty file is taken as a new spool rather than a bad one, so it is filled in place.
    writeBytes(spoolFile(), "");
    EventSpool spool(spoolFile().string());
    ASSERT_TRUE(spool.add(eventOf("a", 1))) << spool.lastError();
    EXPECT_TRUE(movedAside(spoolFile()).empty());
}

TEST_F(EventSpoolTest, APathThatCannotBeWrittenFailsWithTheReason) {
    const std::filesystem::path inDirectory = dir_.path() / "a-directory";
    std::filesystem::create_directory(inDirectory);
    // The two paths are one whose folder does not exist and one that is a directory; adding must
    // fail for both, with the path in lastError.
    const std::string paths[] = {(dir_.path() / "no-such-folder" / "x.spool").string(), inDirectory.string()};
    for (const std::string& path : paths) {
        EventSpool spool(path);
        EXPECT_FALSE(spool.add(eventOf("a", 1))) << path;
        EXPECT_NE(spool.lastError().find(path), std::string::npos) << path << ": " << spool.lastError();
        EXPECT_TRUE(std::filesystem::is_directory(inDirectory)) << "a directory is never moved aside";
    }
}

TEST_F(EventSpoolTest, AFileReplacedUnderAnOpenSpoolIsFollowed) {
    EventSpool spool(spoolFile().string());
    ASSERT_TRUE(spool.add(eventOf("a", 1)));
    // After the file is renamed away, the next add must land in a new file at the spool path, so
    // only event 2 is seen there and event 1 stays in flushed.spool.
    std::filesystem::rename(spoolFile(), dir_.path() / "flushed.spool");
    ASSERT_TRUE(spool.add(eventOf("a", 2)));
    EXPECT_EQ(keysOf(*spool.oldest("a", 10)), std::vector<std::string>{"0.0.0.1 /account 2"});
}

TEST_F(EventSpoolTest, OneReplayerAtATime) {
    using Claim = EventSpool::Claim;
    EventSpool first(spoolFile().string());
    EventSpool second(spoolFile().string());
    ASSERT_TRUE(first.add(eventOf("a", 1)));
    EXPECT_EQ(first.claimReplay(std::chrono::seconds(60)), Claim::kClaimed);
    EXPECT_EQ(first.claimReplay(std::chrono::seconds(60)), Claim::kClaimed) << "the holder may renew";
    EXPECT_EQ(second.claimReplay(std::chrono::seconds(60)), Claim::kHeldByAnother);
    first.releaseReplay();
    // A lease of zero seconds runs out at once, so first can claim it again right after.
    EXPECT_EQ(second.claimReplay(std::chrono::seconds(0)), Claim::kClaimed);
    // A lease that ran out holds no one up.
    EXPECT_EQ(first.claimReplay(std::chrono::seconds(60)), Claim::kClaimed);
    first.releaseReplay();

    // A replayer killed while holding a long lease: its process is gone
    // from this host, so the lease is free at once.
    const pid_t child = fork();
    // The child claims an hour-long lease and exits without releasing it; exit status 0 means the
    // claim succeeded.
    if (child == 0) {
        EventSpool dying(spoolFile().string());
        _exit(dying.claimReplay(std::chrono::seconds(3600)) == Claim::kClaimed ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // second may claim because the process that owned the lease no longer exists on this host.
    EXPECT_EQ(second.claimReplay(std::chrono::seconds(60)), Claim::kClaimed);

    // A lease held from another host is honoured until it runs out.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(spoolFile().c_str(), &db), SQLITE_OK);
    // Rewrites the lease row by hand, giving it an owner from another host and an end time that
    // the spool must treat as not yet passed.
    sqlite3_exec(db, "UPDATE replay_lease SET owner = 'elsewhere 1 1', until_ms = 9000000000000", nullptr,
                 nullptr, nullptr);
    sqlite3_close(db);
    EXPECT_EQ(second.claimReplay(std::chrono::seconds(60)), Claim::kHeldByAnother);
}

TEST_F(EventSpoolTest, DeadLettersLeaveTheQueueAndComeBackInTheirPlace) {
    EventSpool spool(spoolFile().string());
    for (int n = 1; n <= 3; ++n) {
        ASSERT_TRUE(spool.add(eventOf("a", n)));
    }
    const std::vector<SpooledEvent> queued = *spool.oldest("a", 10);
    // The failure noted before the move travels with the event, so the dead letter shows tries 2
    // and the reason.
    ASSERT_TRUE(spool.noteFailure(queued[0].id, "value too long", 0));
    ASSERT_TRUE(spool.moveToDeadLetters(queued[0].id));
    EXPECT_FALSE(spool.moveToDeadLetters(queued[0].id)) << "moved twice";
    EXPECT_EQ(keysOf(*spool.oldest("a", 10)),
              (std::vector<std::string>{"0.0.0.1 /account 2", "0.0.0.1 /account 3"}));
    const std::vector<DeadLetter> dead = *spool.deadLetters();
    ASSERT_EQ(dead.size(), 1U);
    EXPECT_EQ(dead[0].event.objKey, "0.0.0.1 /account 1");
    EXPECT_EQ(dead[0].event.lastFailure, "value too long");
    EXPECT_EQ(dead[0].event.tries, 2);
    EXPECT_GT(dead[0].deadTime, 0);

    // sendBack returns the event under its old id, so it sorts first again, with tries reset to 0.
    ASSERT_TRUE(spool.sendBack(queued[0].id));
    EXPECT_FALSE(spool.sendBack(queued[0].id)) << "sent back twice";
    EXPECT_TRUE(spool.deadLetters()->empty());
    const std::vector<SpooledEvent> back = *spool.oldest("a", 10);
    EXPECT_EQ(keysOf(back), keysOf(queued)) << "back in its old place";
    EXPECT_EQ(back[0].tries, 0);

    // The identifier kept before an insert is kept once: a second replayer
    // reads the first one's.
    ASSERT_EQ(back[0].eventId, "");
    // The first identifier kept wins: "77" is stored, "78" yields the stored "77", event 2 keeps
    // "102", and an unknown id gives nullopt.
    EXPECT_EQ(spool.keepEventId(back[0].id, "77"), "77");
    EXPECT_EQ(spool.keepEventId(back[0].id, "78"), "77");
    EXPECT_EQ(spool.keepEventId(back[1].id, "79"), back[1].eventId) << "an identifier it was handed stays";
    EXPECT_EQ(spool.keepEventId(999, "80"), std::nullopt);
}

TEST_F(EventSpoolTest, ASpoolOfTheFirstVersionIsUpgradedWithItsEvents) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(spoolFile().c_str(), &db), SQLITE_OK);
    // Builds a first-version spool by hand. Its event table has no columns for the failure reason
    // or the next try time, and it has no dead-letter table. The application id is set so that the
    // file is not treated like the database of another program in the moved-aside test above.
    ASSERT_EQ(
        sqlite3_exec(db,
                     "CREATE TABLE spooled_event (id INTEGER PRIMARY KEY AUTOINCREMENT, data_source TEXT "
                     "NOT NULL, event_id TEXT NOT NULL, object_name TEXT NOT NULL, object_key TEXT NOT "
                     "NULL, object_verb TEXT NOT NULL, priority TEXT NOT NULL, comment TEXT NOT NULL, "
                     "change_time INTEGER NOT NULL, tries INTEGER NOT NULL);"
                     "CREATE TABLE replay_lease (slot INTEGER PRIMARY KEY CHECK (slot = 1), owner TEXT "
                     "NOT NULL, until_ms INTEGER NOT NULL);"
                     "INSERT INTO spooled_event VALUES (7, 'a', '', 'Account', 'k', 'Create', '2', '', "
                     "1700000000, 3);"
                     "PRAGMA application_id = 1180324688;",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);
    // The file gets owner-only permissions, like the files that writeBytes makes.
    std::filesystem::permissions(spoolFile(), std::filesystem::perms(0600));
    EventSpool spool(spoolFile().string());
    const std::optional<std::vector<SpooledEvent>> events = spool.oldest("a", 10);
    ASSERT_TRUE(events.has_value()) << spool.lastError();
    ASSERT_EQ(events->size(), 1U);
    // The row keeps its id 7 and its try count 3 through the upgrade.
    EXPECT_EQ(events->at(0).id, 7);
    EXPECT_EQ(events->at(0).tries, 3);
    // Moving the event to dead letters works on the upgraded file.
    EXPECT_TRUE(spool.moveToDeadLetters(7)) << spool.lastError();
    EXPECT_TRUE(movedAside(spoolFile()).empty());
}

TEST_F(EventSpoolTest, ProcessesAddingAtOnceLoseNothing) {
    constexpr int kProcesses = 4;
    constexpr int kEach = 40;
    {
        // The file is made before forking, so all the children open an existing spool instead of
        // creating it at once.
        EventSpool made(spoolFile().string());
        ASSERT_TRUE(made.add(eventOf("start", 0)));
    }
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t child = fork();
        // Each child adds 40 events under its own data source and exits with the number of failed
        // adds, so status 0 means none failed.
        if (child == 0) {
            EventSpool spool(spoolFile().string());
            int failed = 0;
            for (int i = 0; i < kEach; ++i) {
                failed += spool.add(eventOf("p" + std::to_string(p), i)) ? 0 : 1;
            }
            _exit(failed);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EventSpool spool(spoolFile().string());
    for (int p = 0; p < kProcesses; ++p) {
        // Every child's events must all be there, 40 per source, with none lost to another process
        // writing at the same time.
        EXPECT_EQ(spool.oldest("p" + std::to_string(p), 1000)->size(), static_cast<std::size_t>(kEach));
    }
}

}  // namespace
}  // namespace fmzt::test
