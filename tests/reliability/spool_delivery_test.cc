// The spool under partial failures, through the pipeline: a spool path
// that is not the host user's own, a spool on a full file system, a spool
// another process keeps locked. Each event is recorded once, and none is
// lost while the database is up.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "Event/event_spool.h"
#include "FmEvent/spool_step.h"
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

// A small file system of its own for the spool, filled up; unmounted when
// it goes. Skipped where this process may not mount.
class FullFileSystem {
public:
    explicit FullFileSystem(const fs::path& where) : where_(where) {
        fs::create_directory(where_);
        mounted_ = mount("tmpfs", where_.c_str(), "tmpfs", 0, "size=256k,mode=0700") == 0;
    }
    ~FullFileSystem() {
        if (mounted_) {
            umount2(where_.c_str(), MNT_DETACH);
        }
    }
    FullFileSystem(const FullFileSystem&) = delete;
    FullFileSystem& operator=(const FullFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    // Writes a filler file until the file system refuses more.
    void fill() const {
        std::ofstream filler(where_ / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
        }
    }
    void makeRoom() const { fs::remove(where_ / "filler"); }

private:
    fs::path where_;
    bool mounted_ = false;
};

TEST_F(SpoolDeliveryTest, ASpoolOnAFullFileSystemLosesNoEventWhileTheDatabaseIsUp) {
    const FullFileSystem small(work_.path() / "small");
    if (!small.mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    const fs::path spool = work_.path() / "small" / "fmzt.spool";
    work_.writeRules(ruleText());
    work_.writeConfig(kSqlite, "1", spool.string());
    {
        // Two events that waited for the database before the disk filled.
        EventSpool waiting(spool.string());
        for (int object = 1; object <= 2; ++object) {
            SpooledEvent e;
            e.dataSource = kSqlite.dsn;
            e.objName = "Account";
            e.objKey = objectKey(object);
            e.objVerb = "Create";
            e.priority = "2";
            e.comment = "waited";
            e.changeTime = std::time(nullptr) - 60;
            ASSERT_TRUE(waiting.add(e)) << waiting.lastError();
        }
    }
    small.fill();

    for (int object = 11; object <= 15; ++object) {
        EXPECT_FALSE(call(requestText(object)).isError()) << object;
    }
    std::vector<Row> rows = eventRows(kSqlite);
    EXPECT_EQ(rows.size(), 5U) << "every later event is recorded";
    for (int object = 11; object <= 15; ++object) {
        EXPECT_EQ(rowsOf(rows, object).size(), 1U) << object;
    }
    const std::vector<LogRecord> log = work_.log();
    EXPECT_TRUE(loggedAtLevelOne(log, "EVENT SPOOL UNUSABLE : the spool |" + spool.string() + "|"))
        << readFile(work_.logFile());
    EXPECT_FALSE(loggedAtLevelOne(log, "EVENT NOT RECORDED"));

    // Room again: the two that waited are replayed, each once.
    small.makeRoom();
    EXPECT_FALSE(call(requestText(16)).isError());
    rows = eventRows(kSqlite);
    EXPECT_EQ(rows.size(), 8U);
    for (const int object : {1, 2, 16}) {
        EXPECT_EQ(rowsOf(rows, object).size(), 1U) << object;
    }
    EXPECT_TRUE(tableFaults(rows, currentEventId(kSqlite)).empty());
}

TEST_F(SpoolDeliveryTest, ASpoolThatCannotBeReadIsNotTakenForEmpty) {
    work_.writeRules(ruleText());
    work_.writeConfig(kSqlite, "1");
    // A first request sets the host's log to the workspace's.
    ASSERT_FALSE(call(requestText(2)).isError());
    const fs::path spool = work_.spoolFile();
    {
        EventSpool waiting(spool.string());
        SpooledEvent e;
        e.dataSource = kSqlite.dsn;
        e.objName = "Account";
        e.objKey = objectKey(1);
        e.objVerb = "Create";
        e.priority = "2";
        e.comment = "waited";
        e.changeTime = std::time(nullptr) - 60;
        ASSERT_TRUE(waiting.add(e)) << waiting.lastError();
    }
    // Another process holds the spool's exclusive lock longer than the
    // spool waits for it: the spool cannot be read, which is not empty.
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(spool.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    EventSpool locked(spool.string());
    EXPECT_EQ(locked.holdsEventsFor(kSqlite.dsn), std::nullopt);
    EXPECT_TRUE(replayAtRequestStart(locked, kSqlite.dsn))
        << "the request's event goes straight to the store";
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_TRUE(loggedAtLevelOne(
        work_.log(), "EVENT SPOOL UNUSABLE : the spool |" + spool.string() + "| cannot be read or claimed"));

    EXPECT_FALSE(call(requestText(3)).isError());
    const std::vector<Row> rows = eventRows(kSqlite);
    EXPECT_EQ(rows.size(), 3U) << "the waiting event is sent once the spool can be read";
    EXPECT_EQ(rowsOf(rows, 1).size(), 1U);
}

}  // namespace
}  // namespace fmzt::test
