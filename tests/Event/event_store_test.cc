// The event store against the real drivers: the same cases on SQLite and
// PostgreSQL, from one table each.
#include "Event/event_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iostream>

#include "Event/fault_injection.h"
#include "store_fixture.h"

namespace fmzt::test {
namespace {

using Ids = std::vector<std::optional<std::string>>;

// Each TEST_P in this suite runs once for every SourceCase listed in the INSTANTIATE_TEST_SUITE_P
// below, which is SQLite and PostgreSQL. Every test gets its own LogCapture and EventStore.
class StoreTest : public ::testing::TestWithParam<SourceCase> {
protected:
    // Runs before every test, including those that set up their store by hand, so no test runs
    // before installTestSources.
    void SetUp() override { installTestSources(); }

    // A store connected to the case's data source, on table.
    void connect(const char* table) {
        const SourceCase& s = GetParam();
        store.replaceSettings(s.dsn, s.user, s.password, table);
        // A fatal assertion in a helper returns only from this helper, not from the test. The test
        // body goes on after a failed connect and fails at its own next assertion.
        ASSERT_TRUE(store.connect()) << log.storeText();
    }

    // Declared before store, so it is constructed first and destroyed last, and it outlives the
    // store. Tests print storeText with failures and compare it with exact texts.
    LogCapture log;
    EventStore store;
};

// One allocation case: stored is the counter table's rows before the call, handedOut is the
// identifier nextEventId must return, and left is the rows afterwards.
struct AllocationCase {
    const char* name;
    Ids stored;
    std::optional<std::string> handedOut;  // nullopt: the allocation fails, the buffer unchanged
    Ids left;
};

// The identifier handed out is the stored text as it stands, and the stored successor is the
// leading integer plus one. "007" hands out "007" and stores "8". "12abc" stores "13", and "abc"
// counts as 0 and stores "1". A value whose successor leaves 64 bits, or an empty table, fails and
// changes nothing.
TEST_P(StoreTest, AllocationHandsOutTheStoredIdentifierAndStoresItsSuccessor) {
    const AllocationCase cases[] = {
        {"41", {"41"}, "41", {"42"}},
        {"leading zeros", {"007"}, "007", {"8"}},
        {"negative", {"-5"}, "-5", {"-4"}},
        {"trailing text", {"12abc"}, "12abc", {"13"}},
        {"leading blanks", {"  9"}, "  9", {"10"}},
        {"plus sign", {"+5"}, "+5", {"6"}},
        {"minus zero", {"-0"}, "-0", {"1"}},
        {"no digits", {"abc"}, "abc", {"1"}},
        {"minus one", {"-1"}, "-1", {"0"}},
        {"smallest 32-bit value", {"-2147483648"}, "-2147483648", {"-2147483647"}},
        {"largest 32-bit value counts on in 64 bits", {"2147483647"}, "2147483647", {"2147483648"}},
        {"past 2^31", {"2147483648"}, "2147483648", {"2147483649"}},
        {"past 2^32", {"4294967296"}, "4294967296", {"4294967297"}},
        {"below -2^31", {"-2147483649"}, "-2147483649", {"-2147483648"}},
        {"18 digits", {"999999999999999999"}, "999999999999999999", {"1000000000000000000"}},
        {"19 digits", {"1000000000000000000"}, "1000000000000000000", {"1000000000000000001"}},
        {"largest 64-bit value has no successor",
         {"9223372036854775807"},
         std::nullopt,
         {"9223372036854775807"}},
        {"beyond 64 bits", {"99999999999999999999"}, std::nullopt, {"99999999999999999999"}},
        {"empty table", {}, std::nullopt, {}},
        {"several rows: only the first changes", {"5", "77"}, "5", {"6", "77"}},
    };
    // Connected once on the counter table. Each case after this reconnects at the top of the loop.
    connect("TAVO_CURRENT_EVENT_ID");
    for (const AllocationCase& c : cases) {
        // A failed allocation closed the connection; the next request
        // connects again.
        ASSERT_TRUE(store.connect()) << c.name;
        // The rows are replaced over another connection while the store's own connection stays
        // open.
        resetTables(GetParam(), c.stored);
        // Preset, so that a failed call can be checked to leave id untouched through the
        // value_or("previous") below.
        std::string id = "previous";
        // The return value must be true exactly when the case expects an identifier.
        ASSERT_EQ(store.nextEventId(id), c.handedOut.has_value()) << c.name << "\n" << log.storeText();
        EXPECT_EQ(id, c.handedOut.value_or("previous")) << c.name;
        // Unordered: PostgreSQL moves an updated row to the end.
        Ids left = currentIds(GetParam());
        // Sorting both sides compares the rows as multisets. std::optional orders nullopt before
        // any string.
        Ids expected = c.left;
        std::sort(left.begin(), left.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(left, expected) << c.name;
    }
}

// Each call reads the successor stored by the previous call, so starting from "1" hands out 1, 2,
// 3 in that order.
TEST_P(StoreTest, AllocationsFollowOneAnother) {
    // The table is reset before connecting here, while the table-driven tests reset it after
    // connecting.
    resetTables(GetParam(), {"1"});
    connect("TAVO_CURRENT_EVENT_ID");
    std::string id;
    for (const char* expected : {"1", "2", "3"}) {
        ASSERT_TRUE(store.nextEventId(id)) << log.storeText();
        EXPECT_EQ(id, expected);
    }
}

// The six texts of one sendEvent call, in the order of its parameters.
struct Event {
    const char* id;
    const char* name;
    const char* key;
    const char* verb;
    const char* priority;
    const char* comment;
};

// events are sent in order on the same connection. rows is the whole TAVO_EVENTS table afterwards,
// in the column order that eventRows returns.
struct RecordingCase {
    const char* name;
    std::vector<Event> events;  // sent in order, each must succeed
    std::vector<Row> rows;  // EVENT_ID, OBJECT_KEY, OBJECT_NAME, OBJECT_VERB, EVENT_PRIORITY, STATUS, COMMENT
};

Row row(const char* id, std::optional<std::string> key, const char* name, const char* verb,
        std::optional<std::string> priority, std::optional<std::string> comment) {
    // The status is always "0", the pending state that every freshly recorded row is expected to
    // have.
    return {id, std::move(key), name, verb, std::move(priority), "0", std::move(comment)};
}

// A second event with the same name, key and verb as a pending row is merged into that row. The
// row keeps its first identifier and comment. Its priority is replaced only when the new one is
// lower, and a non-numeric or empty priority counts as 0. For example, "3" and then "2" leaves one
// row with identifier "10" and priority "2". Empty keys, comments and priorities are stored as
// NULL.
TEST_P(StoreTest, RecordingInsertsOrMergesIntoThePendingDuplicate) {
    const RecordingCase cases[] = {
        {"new event",
         {{"10", "Account", "0.0.0.1 /account 1", "Create", "3", "c"}},
         {row("10", "0.0.0.1 /account 1", "Account", "Create", "3", "c")}},
        {"lower priority merges (3 then 2), the new identifier is used nowhere",
         {{"10", "Account", "k", "Update", "3", "first"}, {"11", "Account", "k", "Update", "2", "second"}},
         {row("10", "k", "Account", "Update", "2", "first")}},
        {"equal priority keeps",
         {{"10", "Account", "k", "Update", "3", "c"}, {"11", "Account", "k", "Update", "3", "c"}},
         {row("10", "k", "Account", "Update", "3", "c")}},
        {"higher priority keeps",
         {{"10", "Account", "k", "Update", "3", "c"}, {"11", "Account", "k", "Update", "5", "c"}},
         {row("10", "k", "Account", "Update", "3", "c")}},
        {"stored high counts as 0",
         {{"10", "Account", "k", "Update", "high", "c"}, {"11", "Account", "k", "Update", "0", "c"}},
         {row("10", "k", "Account", "Update", "high", "c")}},
        {"new x counts as 0 and replaces 5",
         {{"10", "Account", "k", "Update", "5", "c"}, {"11", "Account", "k", "Update", "x", "c"}},
         {row("10", "k", "Account", "Update", "x", "c")}},
        {"other verb is no duplicate",
         {{"10", "Account", "k", "Update", "3", "c"}, {"11", "Account", "k", "Delete", "3", "c"}},
         {row("10", "k", "Account", "Update", "3", "c"), row("11", "k", "Account", "Delete", "3", "c")}},
        {"single quote in the object name",
         {{"10", "O'Brien", "k", "Update", "3", "c"}, {"11", "O'Brien", "k", "Update", "1", "c"}},
         {row("10", "k", "O'Brien", "Update", "1", "c")}},
        {"empty comment and key are left out",
         {{"10", "Account", "", "Update", "3", ""}},
         {row("10", std::nullopt, "Account", "Update", "3", std::nullopt)}},
        {"an earlier row with empty columns is read by the next insert's query",
         {{"10", "Account", "", "Update", "3", ""}, {"11", "Other", "", "Create", "3", ""}},
         {row("10", std::nullopt, "Account", "Update", "3", std::nullopt),
          row("11", std::nullopt, "Other", "Create", "3", std::nullopt)}},
        {"a pending duplicate with an empty comment merges",
         {{"10", "Account", "k", "Update", "3", ""}, {"11", "Account", "k", "Update", "2", ""}},
         {row("10", "k", "Account", "Update", "2", std::nullopt)}},
        {"empty priority merges as 0 and is written as NULL",
         {{"10", "Account", "k", "Update", "3", "c"}, {"11", "Account", "k", "Update", "", "c"}},
         {row("10", "k", "Account", "Update", std::nullopt, "c")}},
    };
    // Recording leaves the counter alone, so one connect serves all cases. Each case only resets
    // the rows.
    connect("TAVO_EVENTS");
    for (const RecordingCase& c : cases) {
        resetTables(GetParam(), {"1"});
        for (const Event& e : c.events) {
            ASSERT_TRUE(store.sendEvent(e.id, e.name, e.key, e.verb, e.priority, e.comment))
                << c.name << "\n"
                << log.storeText();
        }
        // Compared in full and in order, so every column of every row must match.
        EXPECT_EQ(eventRows(GetParam()), c.rows) << c.name;
    }
}

// Status '1' takes the first row out of the pending state. The same object and verb with a lower
// priority must then insert a second row instead of lowering the first one.
TEST_P(StoreTest, ARowThatIsNoLongerPendingIsNoDuplicate) {
    resetTables(GetParam(), {"1"});
    connect("TAVO_EVENTS");
    ASSERT_TRUE(store.sendEvent("10", "Account", "k", "Update", "3", "c"));
    // A separate direct connection, playing the program that takes rows.
    SqlSession(directConnectionString(GetParam())).execute("UPDATE TAVO_EVENTS SET \"EVENT_STATUS\" = '1'");
    ASSERT_TRUE(store.sendEvent("11", "Account", "k", "Update", "1", "c")) << log.storeText();
    const std::vector<Row> rows = eventRows(GetParam());
    ASSERT_EQ(rows.size(), 2U);
    // Column 5 is the status: the first row keeps the '1' set by hand.
    EXPECT_EQ(rows[0][5], "1");
    EXPECT_EQ(rows[1], row("11", "k", "Account", "Update", "1", "c"));
}

// Seconds since the epoch of a "YYYY-MM-DD HH:MM:SS" text read as UTC.
std::time_t asUtc(const std::string& text) {
    // Zero-initialised, so the fields sscanf does not fill, such as tm_isdst, start at 0.
    std::tm t{};
    // A non-fatal check, so a text that does not parse is reported and a value is still returned.
    EXPECT_EQ(sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour,
                     &t.tm_min, &t.tm_sec),
              6)
        << text;
    // std::tm counts years from 1900 and months from 0, so the parsed calendar values are shifted
    // before conversion.
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    // timegm reads the fields as UTC whatever TZ says. This is what lets the test undo the
    // two-hour offset itself.
    return timegm(&t);
}

TEST_P(StoreTest, EventTimeIsTheHostsLocalTime) {
    const char* previous = std::getenv("TZ");
    // Copied, because setenv may invalidate the pointer that getenv returned.
    const std::string saved = previous != nullptr ? previous : "";
    // In POSIX TZ syntax the sign is inverted, so "UTC-2" is two hours ahead.
    setenv("TZ", "UTC-2", 1);  // two hours ahead of UTC
    // tzset makes the C library reread TZ before the store formats the time.
    tzset();
    resetTables(GetParam(), {"1"});
    connect("TAVO_EVENTS");
    const std::time_t before = std::time(nullptr);
    const bool sent = store.sendEvent("10", "Account", "k", "Update", "3", "c");
    const std::time_t after = std::time(nullptr);
    // TZ is restored before any fatal assertion, so a failing send cannot leave later tests in the
    // shifted zone.
    previous != nullptr ? setenv("TZ", saved.c_str(), 1) : unsetenv("TZ");
    tzset();
    ASSERT_TRUE(sent) << log.storeText();
    const auto rows =
        SqlSession(directConnectionString(GetParam())).query("SELECT \"EVENT_TIME\" FROM TAVO_EVENTS");
    ASSERT_EQ(rows.size(), 1U);
    // A stored local 12:00:00 is read as 12:00 UTC, and subtracting 7200 seconds gives 10:00 UTC,
    // the real moment. A NULL time becomes "", which fails the sscanf check.
    const std::time_t stored = asUtc(rows[0][0].value_or("")) - 2 * 3600;
    // sscanf reads whole seconds only, so the truncated stored second still lies between the two
    // time() readings.
    EXPECT_GE(stored, before);
    EXPECT_LE(stored, after);
}

// The counter and the event must be visible to another connection as soon as each call returns,
// while the store keeps its own connection open.
TEST_P(StoreTest, ChangesAreCommittedWhenTheOperationEnds) {
    resetTables(GetParam(), {"1"});
    connect("TAVO_CURRENT_EVENT_ID");
    std::string id;
    ASSERT_TRUE(store.nextEventId(id));
    // Switches the table on the open connection without reconnecting.
    store.setTable("TAVO_EVENTS");
    ASSERT_TRUE(store.sendEvent(id, "Account", "k", "Update", "3", "c"));
    // Another connection, while the store's stays open.
    EXPECT_EQ(currentIds(GetParam()), Ids{"2"});
    EXPECT_EQ(eventRows(GetParam()).size(), 1U);
    EXPECT_TRUE(store.isOpen());
}

// No connect was made. The send fails, and the log must hold exactly this one line and nothing
// else.
TEST_P(StoreTest, SendEventNeedsAnOpenConnection) {
    store.replaceSettings(GetParam().dsn, GetParam().user, GetParam().password, "TAVO_EVENTS");
    EXPECT_FALSE(store.sendEvent("1", "Account", "k", "Update", "3", "c"));
    EXPECT_EQ(log.storeText(), "Database in not Open\n");
}

TEST_P(StoreTest, TheConnectionIsKeptAfterARecordedEventAndSettingsTakeEffectAtTheNextConnect) {
    resetTables(GetParam(), {"1"});
    connect("TAVO_EVENTS");
    ASSERT_TRUE(store.sendEvent("10", "Account", "k", "Update", "3", "c")) << log.storeText();
    EXPECT_TRUE(store.isOpen());
    // Connecting again with unchanged settings reuses the kept connection.
    EXPECT_TRUE(store.connect()) << "same settings: the kept connection";
    // Replacing settings does not drop the connection by itself. Only the next connect applies
    // them, and its failure leaves the store closed.
    store.replaceSettings("no_such_source", "u", "p", "TAVO_EVENTS");
    EXPECT_FALSE(store.connect());
    EXPECT_FALSE(store.isOpen());
    EXPECT_NE(log.storeText().find("Data source name not found"), std::string::npos) << log.storeText();
    // The driver manager's bracketed prefixes are stripped from logged diagnostics.
    EXPECT_EQ(log.storeText().find('['), std::string::npos) << log.storeText();
}

// Rows that other programs wrote: the store compares and reads only the
// columns it needs, so neither a time written without a fraction nor a
// value longer than its buffers in a column it does not need gets in the
// way. 200 times "é" is 400 bytes, legal in VARCHAR(255) on PostgreSQL.
TEST_P(StoreTest, RowsWrittenByOtherProgramsAreMergedIntoAndDoNotBlockInserts) {
    // 200 copies of a two-byte sequence give 400 bytes.
    std::string longComment;
    for (int i = 0; i < 200; ++i) {
        longComment += "\xc3\xa9";
    }
    struct Case {
        const char* name;
        const char* status;  // of the row written by hand
        std::string comment;
        Row expected;  // the row written by hand afterwards
        // The number of rows expected after the send. The row checked is the last one.
        std::size_t rows;
    };
    // The row written by hand has priority 5, and the store sends priority 2. A pending row is
    // merged and lowered to 2 while keeping identifier "5" and its comment. A taken row is left as
    // it was, and the event is inserted beside it.
    const Case cases[] = {
        {"pending, time without fraction", "0", "by hand", row("5", "k", "Account", "Update", "2", "by hand"),
         1},
        {"pending, long comment", "0", longComment, row("5", "k", "Account", "Update", "2", longComment), 1},
        {"taken, long comment", "1", longComment, {"5", "k", "Account", "Update", "5", "1", longComment}, 2},
    };
    connect("TAVO_EVENTS");
    for (const Case& c : cases) {
        resetTables(GetParam(), {"1"});
        // The comment is spliced into the literal, which works only because no case's comment
        // contains a quote.
        SqlSession(directConnectionString(GetParam()))
            .execute(
                "INSERT INTO TAVO_EVENTS (\"EVENT_ID\", \"OBJECT_KEY\", \"OBJECT_NAME\", \"OBJECT_VERB\", "
                "\"EVENT_PRIORITY\", \"EVENT_TIME\", \"EVENT_STATUS\", \"EVENT_COMMENT\") VALUES ('5', 'k', "
                "'Account', 'Update', '5', '2026-01-01 00:00:00', '" +
                std::string(c.status) + "', '" + c.comment + "')");
        // Same object and verb as the row written by hand, with the lower priority 2.
        ASSERT_TRUE(store.sendEvent("10", "Account", "k", "Update", "2", "new")) << c.name << "\n"
                                                                                 << log.storeText();
        const std::vector<Row> rows = eventRows(GetParam());
        ASSERT_EQ(rows.size(), c.rows) << c.name;
        // EVENT_ID is compared as text, so "10" sorts before "5". With two rows the row written by
        // hand is at index 1.
        EXPECT_EQ(rows[c.rows - 1], c.expected) << c.name << ": ordered by EVENT_ID, \"5\" comes last";
    }
}

// EVENT_ID is the primary key: an identifier stored already (a counter set
// back by hand) is refused in the database's words, and nothing is added.
TEST_P(StoreTest, AnIdentifierStoredAlreadyIsRefused) {
    resetTables(GetParam(), {"1"});
    connect("TAVO_EVENTS");
    ASSERT_TRUE(store.sendEvent("10", "Account", "k", "Update", "3", "c")) << log.storeText();
    // A different key, so this is no merge candidate. It is an insert that repeats identifier
    // "10".
    EXPECT_FALSE(store.sendEvent("10", "Account", "other", "Update", "3", "c"));
    // Each driver words the primary-key violation differently.
    EXPECT_NE(log.storeText().find(GetParam().postgres ? "duplicate key" : "UNIQUE constraint failed"),
              std::string::npos)
        << log.storeText();
    EXPECT_EQ(eventRows(GetParam()).size(), 1U);
}

#ifdef FMZT_TEST_HOOKS
// On a kept connection an event is only the runs of prepared statements:
// the recordset machinery (describe, bind, scroll) is gone.
TEST_P(StoreTest, AnEventOnTheKeptConnectionTakesFewODBCCalls) {
    resetTables(GetParam(), {"1"});
    connect("TAVO_CURRENT_EVENT_ID");
    // Each call allocates an identifier and then records an event with it, switching the table
    // between the two calls on one connection. The lambda returns odbcCallCount after both calls.
    const auto record = [this](const char* key, const char* priority) {
        resetOdbcFaults();
        std::string id;
        store.setTable("TAVO_CURRENT_EVENT_ID");
        EXPECT_TRUE(store.nextEventId(id)) << log.storeText();
        store.setTable("TAVO_EVENTS");
        EXPECT_TRUE(store.sendEvent(id, "Account", key, "Update", priority, "c")) << log.storeText();
        return odbcCallCount();
    };
    record("warm-up", "3");  // prepares the statements of a new event and of a merge
    record("warm-up", "2");
    // Key "new" is not stored yet, so this records a new row with priority 3.
    const int newEvent = record("new", "3");
    // Same key with the lower priority 2, so this merges into the row just recorded.
    const int merge = record("new", "2");
    std::cout << GetParam().name << ": checked ODBC calls per new event " << newEvent << ", per merge "
              << merge << "\n";
    // The counter's one statement and the lookup (execute, fetch, close
    // each), the insert or the update (execute, row count).
    EXPECT_EQ(newEvent, 8);
    EXPECT_EQ(merge, 8);
}

#endif

// The name generator makes test names end in "/SQLite" or "/PostgreSQL" instead of an index.
INSTANTIATE_TEST_SUITE_P(Drivers, StoreTest, ::testing::Values(kSqliteSource, kPostgresSource),
                         [](const auto& source) {
                             return std::string(source.param.postgres ? "PostgreSQL" : "SQLite");
                         });

// Where the drivers differ: what each says about a table that is not there.
TEST(StoreDriverDifferenceTest, MissingTableIsReportedInTheDriversWords) {
    struct Case {
        SourceCase source;
        const char* says;
    };
    // PostgreSQL folds unquoted identifiers to lower case, so its message names the table in lower
    // case.
    const Case cases[] = {
        {kSqliteSource, "no such table: NO_SUCH_TABLE"},
        {kPostgresSource, "relation \"no_such_table\" does not exist"},
    };
    installTestSources();
    for (const Case& c : cases) {
        LogCapture log;
        EventStore store;
        store.replaceSettings(c.source.dsn, c.source.user, c.source.password, "NO_SUCH_TABLE");
        // Connecting does not touch the table. Only the send fails on it.
        ASSERT_TRUE(store.connect()) << c.source.name;
        EXPECT_FALSE(store.sendEvent("1", "Account", "k", "Update", "3", "c")) << c.source.name;
        EXPECT_NE(log.storeText().find(c.says), std::string::npos)
            << c.source.name << ": " << log.storeText();
        EXPECT_FALSE(store.isOpen()) << c.source.name << ": a failed operation closes the connection";
    }
}

// A diagnostic longer than 253 characters; PostgreSQL cuts identifiers to
// 63 characters, so there a long literal carries the length.
TEST(StoreDriverDifferenceTest, ALongDiagnosticIsLoggedCutTo253Characters) {
    // 300 characters, longer than the 253 kept in a log record.
    const std::string filler(300, 'Q');
    struct Case {
        SourceCase source;
        std::string table;
    };
    // The table setting is written into the statement text unquoted. On SQLite the 300-character
    // name itself appears in the error. On PostgreSQL the text adds a subselect whose failing cast
    // quotes the long literal in its diagnostic.
    const Case cases[] = {
        {kSqliteSource, filler},
        {kPostgresSource, "TAVO_CURRENT_EVENT_ID, (SELECT CAST('" + filler + "' AS INTEGER)) AS q"},
    };
    installTestSources();
    for (const Case& c : cases) {
        LogCapture log;
        EventStore store;
        store.replaceSettings(c.source.dsn, c.source.user, c.source.password, c.table);
        ASSERT_TRUE(store.connect()) << c.source.name;
        std::string id;
        EXPECT_FALSE(store.nextEventId(id)) << c.source.name;
        const std::vector<LogRecord> records = log.records();
        // Exactly one record, so a failure is logged once and not once per layer.
        ASSERT_EQ(records.size(), 1U) << c.source.name;
        EXPECT_EQ(records[0].level, 3);
        EXPECT_EQ(records[0].file, "EventFacilitiesDll/Event");
        EXPECT_EQ(records[0].text.size(), 253U) << c.source.name << ": " << records[0].text;
    }
}

#ifdef FMZT_TEST_HOOKS
// The counter row locked by another session's open transaction: the
// allocation fails within a bound instead of hanging the host. PostgreSQL
// is bounded by the store's statement timeout (shortened here), SQLite by
// the data source's busy timeout (1 s in this one).
TEST(StoreDriverDifferenceTest, AWriteBlockedByAnotherSessionsLockFailsWithinTheBound) {
    struct Case {
        SourceCase source;
        const char* begin;
    };
    // SQLite's BEGIN IMMEDIATE takes the write lock at once. PostgreSQL's BEGIN only opens the
    // transaction, and the UPDATE below locks the row.
    const Case cases[] = {{kSqliteShortWaitSource, "BEGIN IMMEDIATE"}, {kPostgresSource, "BEGIN"}};
    installTestSources();
    for (const Case& c : cases) {
        resetTables(c.source, {"1"});
        LogCapture log;
        EventStore store;
        // The timeout is set only around connect and then put back to 0, so other tests keep the
        // default. The shortened value is the one in effect when the store connected.
        setStatementTimeoutForTests(1);
        store.replaceSettings(c.source.dsn, c.source.user, c.source.password, "TAVO_CURRENT_EVENT_ID");
        ASSERT_TRUE(store.connect()) << c.source.name;
        setStatementTimeoutForTests(0);
        std::string id;
        // A first allocation succeeds before any lock is held, so the blocked call below runs on a
        // connection that has already worked.
        ASSERT_TRUE(store.nextEventId(id)) << c.source.name << log.storeText();
        SqlSession holder(directConnectionString(c.source));
        holder.execute(c.begin);
        // The holder's transaction stays open, so the counter row stays locked during the store's
        // call.
        holder.execute("UPDATE TAVO_CURRENT_EVENT_ID SET \"CURRENT_EVENT_ID\" = '1'");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(store.nextEventId(id)) << c.source.name;
        const auto waited = std::chrono::steady_clock::now() - start;
        // The lock is released before the next case, whose resetTables writes the same table.
        holder.execute("ROLLBACK");
        // 8 s is well above the 1 s bounds, yet far below a hang.
        EXPECT_LT(waited, std::chrono::seconds(8)) << c.source.name << ": " << log.storeText();
        EXPECT_FALSE(store.isOpen()) << c.source.name;
    }
}
#endif

}  // namespace
}  // namespace fmzt::test
