// The event store on PostgreSQL alone: authentication, rights, a server
// that goes away, several processes at once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "Event/event_store.h"
#include "Event/fault_injection.h"
#include "store_fixture.h"

namespace fmzt::test {
namespace {

class PostgresStoreTest : public ::testing::Test {
protected:
    // Every test starts from a counter of "1" and, by the resetTables call, from the state that
    // resetTables leaves in the event table.
    void SetUp() override {
        installTestSources();
        resetTables(kPostgresSource, {"1"});
    }

    // Always on the counter table. The data source defaults to the normal PostgreSQL one.
    bool connectAs(const PostgresRole& role, const char* dsn = kPostgresSource.dsn) {
        store.replaceSettings(dsn, role.name, role.password, "TAVO_CURRENT_EVENT_ID");
        return store.connect();
    }

    LogCapture log;
    EventStore store;
};

TEST_F(PostgresStoreTest, WrongPasswordFailsWithTheServersWordsAndTheNextConnectTriesAgain) {
    // Only the password differs from the writer role.
    EXPECT_FALSE(connectAs({kWriterRole.name, "wrong"}));
    EXPECT_FALSE(store.isOpen());
    const std::string text = log.storeText();
    EXPECT_NE(text.find("password authentication failed for user \"fmzt_writer\""), std::string::npos)
        << text;
    // Neither the driver's bracketed prefixes nor the wrong password may reach the log.
    EXPECT_EQ(text.find('['), std::string::npos) << text;
    EXPECT_EQ(text.find("wrong"), std::string::npos) << "the password is never logged";
    // A failed connect leaves the store able to connect with correct settings.
    EXPECT_TRUE(connectAs(kWriterRole)) << log.storeText();
}

TEST_F(PostgresStoreTest, PasswordHoldingConnectionStringSyntaxIsPassedWhole) {
    // kAwkwardRole's password needs the escaping that connectionString applies to values.
    ASSERT_TRUE(connectAs(kAwkwardRole)) << log.storeText();
    std::string id;
    EXPECT_TRUE(store.nextEventId(id)) << log.storeText();
    EXPECT_EQ(id, "1");
}

TEST_F(PostgresStoreTest, ReadOnlyUserCannotAllocate) {
    ASSERT_TRUE(connectAs(kReaderRole)) << log.storeText();
    std::string id;
    EXPECT_FALSE(store.nextEventId(id));
    EXPECT_NE(log.storeText().find("permission denied"), std::string::npos) << log.storeText();
    // The refused update leaves the counter at "1".
    EXPECT_EQ(currentIds(kPostgresSource), (std::vector<std::optional<std::string>>{"1"}));
}

TEST_F(PostgresStoreTest, ReadOnlyDataSourceChangesNothing) {
    // A role with write rights, connected through a data source that refuses changes.
    ASSERT_TRUE(connectAs(kWriterRole, kPostgresReadOnlySource.dsn)) << log.storeText();
    std::string id;
    EXPECT_FALSE(store.nextEventId(id));
    store.setTable("TAVO_EVENTS");
    EXPECT_FALSE(store.sendEvent("1", "Account", "k", "Update", "3", "c"));
    EXPECT_NE(log.storeText().find("cannot be changed"), std::string::npos) << log.storeText();
    EXPECT_EQ(currentIds(kPostgresSource), (std::vector<std::optional<std::string>>{"1"}));
    EXPECT_TRUE(eventRows(kPostgresSource).empty());
}

TEST_F(PostgresStoreTest, ServerRestartedBetweenCallsTheStoreConnectsAgainAndRunsTheOperation) {
    ASSERT_TRUE(connectAs(kWriterRole)) << log.storeText();
    std::string id;
    ASSERT_TRUE(store.nextEventId(id));
    // The store's connection dies with the server. The next call must notice this, reconnect and
    // still hand out the next identifier.
    PostgresServer::shared().stop();
    PostgresServer::shared().start();
    ASSERT_TRUE(store.nextEventId(id)) << log.storeText();
    EXPECT_EQ(id, "2");
    EXPECT_TRUE(store.isOpen());
}

TEST_F(PostgresStoreTest, ChangedSettingsTakeEffectAtTheNextConnect) {
    ASSERT_TRUE(connectAs(kWriterRole)) << log.storeText();
    std::string id;
    ASSERT_TRUE(store.nextEventId(id)) << log.storeText();
    // Same role, other data source. The second connect replaces the working connection.
    ASSERT_TRUE(connectAs(kWriterRole, kPostgresReadOnlySource.dsn)) << log.storeText();
    EXPECT_FALSE(store.nextEventId(id)) << "the read-only data source is in use";
    EXPECT_NE(log.storeText().find("cannot be changed"), std::string::npos) << log.storeText();
}

// A host that forks after the module connected: the child connects anew,
// and the parent's connection goes on working without a reconnect.
TEST_F(PostgresStoreTest, AForkedChildConnectsAfreshAndLeavesTheParentsConnectionAlone) {
    ASSERT_TRUE(connectAs(kWriterRole)) << log.storeText();
    std::string id;
    ASSERT_TRUE(store.nextEventId(id));
    // The child inherits the store and its parent's connection.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string childId;
        const bool allocated = store.connect() && store.nextEventId(childId) && childId == "2";
        // The child closes its own connection and leaves by _exit, which runs no destructors or
        // atexit handlers that could act on state shared with the parent.
        store.close();
        _exit(allocated ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_TRUE(store.nextEventId(id)) << log.storeText();
    EXPECT_EQ(id, "3");
    // The child's log lines stay in the child's copy of the capture. An empty parent log means the
    // parent needed no reconnect.
    EXPECT_EQ(log.storeText(), "") << "the parent's connection was lost";
}

#ifdef FMZT_TEST_HOOKS
TEST_F(PostgresStoreTest, AConnectionClassFailureReconnectsAndAnyOtherClosesTheConnection) {
    struct Case {
        const char* sqlstate;
        bool allocated;
    };
    // HY000 must fail and close the connection. 08S01 counts as a lost connection: the store
    // reconnects and the allocation succeeds.
    for (const Case c : {Case{"HY000", false}, Case{"08S01", true}}) {
        resetTables(kPostgresSource, {"1"});
        ASSERT_TRUE(connectAs(kWriterRole)) << log.storeText();
        std::string id;
        // The counter goes from 1 to 2. The injected run then moves it to 3 and the retry to 4,
        // which is why "3" and "4" are expected below.
        ASSERT_TRUE(store.nextEventId(id)) << log.storeText();  // the statements are prepared
        resetOdbcFaults();
        failOdbcCall(1, c.sqlstate);
        EXPECT_EQ(store.nextEventId(id), c.allocated) << c.sqlstate;
        resetOdbcFaults();
        EXPECT_NE(log.storeText().find(std::string("injected failure ") + c.sqlstate), std::string::npos);
        EXPECT_EQ(store.isOpen(), c.allocated) << c.sqlstate;
        if (c.allocated) {
            // The failure is injected after the counter's one statement ran:
            // its identifier is skipped, and none is handed out twice.
            EXPECT_EQ(id, "3") << c.sqlstate;
            EXPECT_EQ(currentIds(kPostgresSource), (std::vector<std::optional<std::string>>{"4"}));
        }
    }
}
#endif

// Each child allocates `count` identifiers and writes them, one per line,
// to fd; it exits 0 when every allocation succeeded.
[[noreturn]] void allocateInChild(int fd, int count) {
    // The process's own result: 2 when the connect fails, 3 when a write to the pipe is short, 1
    // when any allocation fails, and 0 otherwise.
    int failures = 0;
    {
        EventStore child;
        child.replaceSettings(kPostgresSource.dsn, kWriterRole.name, kWriterRole.password,
                              "TAVO_CURRENT_EVENT_ID");
        if (!child.connect()) {
            _exit(2);
        }
        for (int i = 0; i < count; ++i) {
            std::string id;
            if (child.nextEventId(id)) {
                id += '\n';
                // Each line is far shorter than PIPE_BUF, so POSIX keeps every write whole, and
                // lines from the four processes never interleave.
                if (write(fd, id.data(), id.size()) != static_cast<ssize_t>(id.size())) {
                    _exit(3);
                }
            } else {
                ++failures;
            }
        }
    }
    _exit(failures == 0 ? 0 : 1);
}

// Started just below 2^31, so that the processes count on past it together.
TEST_F(PostgresStoreTest, ProcessesAllocatingAtOnceHandOutNoIdentifierTwiceAndLoseNone) {
    constexpr int kProcesses = 4;
    constexpr int kEach = 25;
    // 2147483600 plus 100 allocations reaches 2147483700, past the 32-bit maximum of 2147483647.
    constexpr int64_t kFirst = 2147483600;
    resetTables(kPostgresSource, {std::to_string(kFirst)});
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child writes only, so it closes its copy of the read end.
            close(pipeFds[0]);
            allocateInChild(pipeFds[1], kEach);
        }
        children.push_back(child);
    }
    // The parent closes its write end, so read returns 0 once every child has exited.
    close(pipeFds[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        output.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipeFds[0]);
    for (const pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "a child lost an allocation: " << status;
    }
    std::multiset<int64_t> ids;
    // Splits the output at each newline. Every line holds one identifier.
    for (std::size_t start = 0, end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
        ids.insert(std::stoll(output.substr(start, end - start)));
    }
    // 4 × 25 = 100 identifiers: none lost, none repeated, running from kFirst to kFirst + 99, with
    // kFirst + 100 stored last.
    ASSERT_EQ(ids.size(), static_cast<std::size_t>(kProcesses * kEach));
    EXPECT_EQ(std::set<int64_t>(ids.begin(), ids.end()).size(), ids.size())
        << "an identifier was handed out twice";
    EXPECT_EQ(*ids.begin(), kFirst);
    EXPECT_EQ(*ids.rbegin(), kFirst + kProcesses * kEach - 1) << "identifiers skipped";
    EXPECT_EQ(currentIds(kPostgresSource),
              (std::vector<std::optional<std::string>>{std::to_string(kFirst + kProcesses * kEach)}));
}

}  // namespace
}  // namespace fmzt::test
