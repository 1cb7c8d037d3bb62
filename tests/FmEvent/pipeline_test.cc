// One request from the host's call to the row in TAVO_EVENTS, through the
// built module, the real host library, real files and the SQLite driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "Event/event_spool.h"
#include "module_fixture.h"

namespace fmzt::test {
namespace {

constexpr const char* kAccount = "0.0.0.1 /account 12345 0";
constexpr const char* kAccountKey = "0.0.0.1 /account 12345";
// An array 11 of one element whose field 65 tells create (0) or delete.
constexpr const char* kCreate = "0 11 ARRAY [1]\n1 65 INT [0] 0\n";
// The same one-element array as kCreate, but with field 65 set to 1, which the tests expect to
// select only the "D" rules.
constexpr const char* kDelete = "0 11 ARRAY [1]\n1 65 INT [0] 1\n";
// Two elements, ids 1 and 2, each with field 65 of 0; the element count alone makes this an
// update, whatever field 65 holds.
constexpr const char* kUpdate = "0 11 ARRAY [1]\n1 65 INT [0] 0\n0 11 ARRAY [2]\n1 65 INT [0] 0\n";

// Builds one line of the rule file in the column order class | action | array | key | constraints
// | name.verb, with the array field 11 and the key field 16 fixed. `more` supplies the separator
// before the priority and the comment. For example, rule("/account", "C", "16 exists",
// "Account.Create") gives "/account | C | 11 | 16 | 16 exists | Account.Create | 2 | a comment\n".
std::string rule(const std::string& cls, const std::string& action, const std::string& constraints,
                 const std::string& nameVerb, const std::string& more = "| 2 | a comment") {
    return cls + " | " + action + " | 11 | 16 | " + constraints + " | " + nameVerb + " " + more + "\n";
}

// The flist text of an object that holds only its POID; passed to call() in its objects list, it
// is what pcm_op can read back for that POID.
std::string object(const char* poid) {
    return std::string("0 PIN_FLD_POID POID [0] \"") + poid + "\"\n";
}

// The OBJECT_NAME.OBJECT_VERB of every row, in identifier order.
std::vector<std::string> recorded(const std::vector<Row>& rows) {
    std::vector<std::string> out;
    for (const Row& r : rows) {
        // Columns 2 and 3 of a row are OBJECT_NAME and OBJECT_VERB, in the order rows() gives. A
        // NULL cell becomes the text "NULL", so a missing value still shows up in the comparison.
        out.push_back(r[2].value_or("NULL") + "." + r[3].value_or("NULL"));
    }
    return out;
}

// One case of a table-driven test. Each case runs against the same fixture, one after another.
struct EventCase {
    const char* name;
    std::string rules;
    std::string requestLines;           // after the POID and the user
    bool objectStored;                  // whether pcm_op can read the account
    std::vector<std::string> expected;  // OBJECT_NAME.OBJECT_VERB recorded
};

class PipelineTest : public ModuleTest {
protected:
    // Every case starts from an empty TAVO_EVENTS and its own rule file, so no case sees rows left
    // by another. The request is always for kAccount. Every case expects no error and a return
    // flist; only the recorded events differ. EXPECT rather than ASSERT lets the later cases still
    // run after one fails.
    void runCases(const std::vector<EventCase>& cases) {
        for (const EventCase& c : cases) {
            database().execute("DELETE FROM TAVO_EVENTS");
            writeRules(c.rules);
            const Answer answer =
                call(request(kAccount, c.requestLines),
                     c.objectStored ? std::vector{object(kAccount)} : std::vector<std::string>{});
            EXPECT_FALSE(answer.isError()) << c.name;
            EXPECT_TRUE(answer.returned.has_value()) << c.name;
            EXPECT_EQ(recorded(rows()), c.expected) << c.name;
        }
    }
};

// Rules are deselected by the number of elements in array 11. No element deselects all three
// rules. One element picks create or delete from field 65. Two elements pick update. Three
// elements are logged as an error and leave every rule selected, so the first rule in the file
// fires.
TEST_F(PipelineTest, ActionIsToldFromTheElementCountOfTheArrayField) {
    const std::string cud = rule("/account", "C", "16 exists", "Account.Create") +
                            rule("/account", "U", "16 exists", "Account.Update") +
                            rule("/account", "D", "16 exists", "Account.Delete");
    // The "-1" case shows that only 1 in field 65 is taken as a delete. In the "element id 0"
    // case, id 1 is looked for first, is missing, and the element with id 0 is used after a logged
    // "small error".
    runCases({
        {"no element: every rule deselected", cud, "", true, {}},
        {"field 65 of 0 is a create", cud, kCreate, true, {"Account.Create"}},
        {"field 65 of 1 is a delete", cud, kDelete, true, {"Account.Delete"}},
        {"field 65 of -1 is a create", cud, "0 11 ARRAY [1]\n1 65 INT [0] -1\n", true, {"Account.Create"}},
        {"element id 0 found after id 1 is missing",
         cud,
         "0 11 ARRAY [0]\n1 65 INT [0] 1\n",
         true,
         {"Account.Delete"}},
        {"two elements are an update", cud, kUpdate, true, {"Account.Update"}},
        {"three elements leave every rule selected: the first fires",
         cud,
         std::string(kUpdate) + "0 11 ARRAY [3]\n1 65 INT [0] 0\n",
         true,
         {"Account.Create"}},
        {"lower-case letters never match",
         rule("/account", "c", "16 exists", "Account.Create") +
             rule("/account", "u", "16 exists", "Account.Update"),
         kCreate,
         true,
         {}},
        {"a single element without field 65 decides nothing",
         cud,
         "0 11 ARRAY [1]\n1 7 INT [0] 0\n",
         true,
         {}},
        {"class matching ignores ASCII case",
         rule("/ACCOUNT", "C", "16 exists", "Account.Create"),
         kCreate,
         true,
         {"Account.Create"}},
    });
    // Both level 1 records come from the cases above: the first from the element stored under id
    // 0, the second from the three-element request.
    EXPECT_TRUE(logged(1, "small error (bad element id in step4 (case 1): PIN_FLIST_ELEM_GET_NEXT"));
    EXPECT_TRUE(logged(1, "ERROR for the line i = 0 !!! count is not 0, 1 or 2, count = 3"));
}

// A path is a chain of steps joined by '-'. Each step is a field number, optionally followed by
// ':' and an element id, or 'S' for a substructure; the last step is the leaf field. The ";3"
// after the path makes the comparison numeric. objectStored is false because these values are read
// from the request, not from a stored object.
TEST_F(PipelineTest, FieldPathsReachIntoElementsAndSubstructures) {
    const auto pathRule = [](const std::string& path) {
        return rule("/account", "C", path + ";3 = 120", "Account.Create");
    };
    // The leaf field 7 one level down, holding the 120 every rule compares against.
    const std::string value = "1 7 ENUM [0] 120\n";
    runCases({
        {"top-level field",
         pathRule("7"),
         std::string(kCreate) + "0 7 ENUM [0] 120\n",
         false,
         {"Account.Create"}},
        {"array element",
         pathRule("20:2-7"),
         std::string(kCreate) + "0 20 ARRAY [2]\n" + value,
         false,
         {"Account.Create"}},
        {"another element id misses",
         pathRule("20:3-7"),
         std::string(kCreate) + "0 20 ARRAY [2]\n" + value,
         false,
         {}},
        {"substructure",
         pathRule("20:S-7"),
         std::string(kCreate) + "0 20 ARRAY [0]\n" + value,
         false,
         {"Account.Create"}},
        {"two levels",
         pathRule("20:0-22:4-7"),
         std::string(kCreate) + "0 20 ARRAY [0]\n1 22 ARRAY [4]\n2 7 ENUM [0] 120\n",
         false,
         {"Account.Create"}},
        {"step without ':' takes element 0",
         pathRule("20-7"),
         std::string(kCreate) + "0 20 ARRAY [0]\n" + value,
         false,
         {"Account.Create"}},
        {"element id without digits takes element 0",
         pathRule("20:x-7"),
         std::string(kCreate) + "0 20 ARRAY [0]\n" + value,
         false,
         {"Account.Create"}},
        {"field numbers keep their low 24 bits",
         pathRule("16777236:2-16777223"),
         std::string(kCreate) + "0 20 ARRAY [2]\n" + value,
         false,
         {"Account.Create"}},
    });
}

// The request holds no field 20 at all. The test expects one logged ELEM_GET failure for each of
// the three element steps, in order, followed by the level 3 record that leaf field 7 is missing.
// No row is recorded.
TEST_F(PipelineTest, MissingElementDeepDownFailsEveryLevelInOrder) {
    writeRules(rule("/account", "C", "20:1-22:4-23:5-7;3 = 1", "Account.Create"));
    call(request(kAccount, kCreate));
    EXPECT_TRUE(rows().empty());
    std::vector<std::pair<int, std::string>> failures;
    for (const LogRecord& r : log()) {
        // Only these two kinds of record are kept, so other records of the request do not change
        // the comparison.
        if (r.text.starts_with("retrieveValue : ERROR") || r.text.starts_with("field 7 can't be found")) {
            failures.emplace_back(r.level, r.text);
        }
    }
    const std::vector<std::pair<int, std::string>> expected = {
        {1, "retrieveValue : ERROR with PIN_FLIST_ELEM_GET"},
        {1, "retrieveValue : ERROR with PIN_FLIST_ELEM_GET"},
        {1, "retrieveValue : ERROR with PIN_FLIST_ELEM_GET"},
        {3, "field 7 can't be found in the in_flist"},
    };
    EXPECT_EQ(failures, expected);
}

// Fields 30 to 34 of `data` serve the number and string comparisons. "exists" and "not_exists"
// depend on whether pcm_op can read the object, which is the objectStored flag. A number reference
// of -1 wraps to 4294967295: 5 is below it and the rule fires, while field 34, holding -1, wraps
// to the same value and is not below it.
TEST_F(PipelineTest, ConstraintsDecideWhetherTheRuleFires) {
    const auto with = [](const std::string& constraints) {
        return rule("/account", "C", constraints, "Account.Create");
    };
    const std::string data = std::string(kCreate) +
                             "0 30 ENUM [0] 5\n0 31 STR [0] \"lives in new york city\"\n" +
                             "0 32 STR [0] \"\"\n0 33 ENUM [0] 0\n0 34 ENUM [0] -1\n";
    const std::vector<std::string> fires = {"Account.Create"};
    // Type codes 0 and 1 never let the rule fire. "&" joins constraints that must all hold. An
    // empty constraint cell refuses the rule, and so do nine constraints, against a limit of
    // eight.
    runCases({
        {"exists, object stored", with("16 exists"), data, true, fires},
        {"exists, object unknown", with("16 exists"), data, false, {}},
        {"not_exists, object stored", with("16 not_exists"), data, true, {}},
        {"not_exists, object unknown", with("16 not_exists"), data, false, fires},
        {"a mistyped keyword holds whatever the read gives", with("16 exsts"), data, false, fires},
        {"two spaces make a comparison of type 0", with("16  exists"), data, true, {}},
        {"number comparison >=", with("30;3 >= 5"), data, false, fires},
        {"number comparison <", with("30;3 < 5"), data, false, {}},
        {"a negative reference wraps", with("30;3 < -1"), data, false, fires},
        {"4294967295 is below no wrapped -1", with("34;3 < -1"), data, false, {}},
        {"a reference without digits reads 0", with("33;3 = abc"), data, false, fires},
        {"contains with blanks in quotes", with("31;5 contains \"new york\""), data, false, fires},
        {"contains an empty reference", with("31;5 contains \"\""), data, false, fires},
        {"equal to the empty text", with("32;5 equal \"\""), data, false, fires},
        {"nequal", with("31;5 nequal \"new york\""), data, false, fires},
        {"a sign in other case is a syntax error", with("31;5 EQUAL x"), data, false, {}},
        {"type code 0", with("30 = 5"), data, false, {}},
        {"type code 1", with("30;1 = 5"), data, false, {}},
        {"all of several must hold", with("30;3 = 5 & 16 exists"), data, true, fires},
        {"an empty constraint never holds", with(""), data, true, {}},
        {"more than eight constraints refuse the rule",
         with("16 exists&16 exists&16 exists&16 exists&16 exists&"
              "16 exists&16 exists&16 exists&16 exists"),
         data,
         true,
         {}},
    });
    // Both records come from the cases above: the upper-case EQUAL and the nine-constraint rule.
    EXPECT_TRUE(
        logged(1, "ERROR in the syntaxe of the config file (comparison of string): EQUAL does not match"));
    EXPECT_TRUE(logged(1, "ERROR for the line i = 0 : more than 8 constraints"));
}

// With the object stored, "16 not_exists" fails. A single "EXIST OR NOT EXIST" record shows that
// the second constraint was never evaluated.
TEST_F(PipelineTest, AFailingConstraintStopsTheLaterOnes) {
    writeRules(rule("/account", "C", "16 not_exists & 16 exists", "Account.Create"));
    call(request(kAccount, kCreate), {object(kAccount)});
    const std::vector<LogRecord> records = log();
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [](const LogRecord& r) { return r.text == "EXIST OR NOT EXIST"; }),
              1);
    EXPECT_TRUE(rows().empty());
}

// The comment line is skipped, and of the two rules that both survive, only the first is recorded.
// The name and verb keep their case. The trailing 7 of the POID is left out of the key. In a fresh
// database the first row gets id 1, status 0, and the rule's priority and comment.
TEST_F(PipelineTest, EmissionRecordsTheFirstSurvivingRule) {
    writeRules("-- comment lines do not count as rules\n" +
               rule("/account", "C", "16 exists", "CusTomer.ReCreate") +
               rule("/account", "C", "16 exists", "Second.Create"));
    const Answer answer =
        call(request("0.0.0.1 /account 12345 7", kCreate), {object("0.0.0.1 /account 12345 7")});
    EXPECT_FALSE(answer.isError());
    const std::vector<Row> r = rows();
    ASSERT_EQ(r.size(), 1U);
    EXPECT_EQ(r[0], (Row{"1", kAccountKey, "CusTomer", "ReCreate", "2", "0", "a comment"}));
}

// Each case resets the id counter to '1', so every expected row can carry id "1".
TEST_F(PipelineTest, EmissionLeftOpenCases) {
    struct Case {
        const char* name;
        std::string rules;
        std::vector<Row> rows;
        std::string levelOneRecord;
    };
    const Case cases[] = {
        {"a missing key field still records the event, with no key",
         "/account | C | 11 | 99 | 16 exists | Account.Create | 2 | c\n",
         {{"1", std::nullopt, "Account", "Create", "2", "0", "c"}},
         "field 99 can't be found in the in_flist"},
        {"missing cells read as empty texts",
         "/account | C | 11 | 16 | 16 exists | Account.Create\n",
         {{"1", kAccountKey, "Account", "Create", std::nullopt, "0", std::nullopt}},
         ""},
        {"no '.' between name and verb records nothing",
         rule("/account", "C", "16 exists", "AccountCreate"),
         {},
         "ERROR for the line i = 0 : |AccountCreate| must hold the object name and the verb"},
        {"two '.' record nothing",
         rule("/account", "C", "16 exists", "Account.Create.Now"),
         {},
         "ERROR for the line i = 0 : |Account.Create.Now| must hold"},
    };
    for (const Case& c : cases) {
        database().execute("DELETE FROM TAVO_EVENTS");
        // Without this reset, ids would keep rising from case to case and the expected rows would
        // stop matching.
        database().execute("UPDATE TAVO_CURRENT_EVENT_ID SET CURRENT_EVENT_ID = '1'");
        writeRules(c.rules);
        const Answer answer = call(request(kAccount, kCreate), {object(kAccount)});
        EXPECT_FALSE(answer.isError()) << c.name;
        EXPECT_TRUE(answer.returned.has_value()) << c.name;
        EXPECT_EQ(rows(), c.rows) << c.name;
        // An empty levelOneRecord means the case checks no log record.
        if (!c.levelOneRecord.empty()) {
            EXPECT_TRUE(logged(1, c.levelOneRecord)) << c.name;
        }
    }
}

// All three requests stop before any rule is applied: none returns a flist or records a row. Only
// the requests missing PIN_FLD_USERID or PIN_FLD_POID report an error in the error buffer; the
// connector's own user does not.
TEST_F(PipelineTest, RequestsThatEndEarly) {
    writeRules(rule("/account", "C", "16 exists", "Account.Create"));
    struct Case {
        const char* name;
        std::string request;
        bool error;
        std::string levelOneRecord;
    };
    const Case cases[] = {
        {"the connector's own user", request(kAccount, kCreate, kConnectorUser), false, ""},
        {"no PIN_FLD_USERID", request(kAccount, kCreate, nullptr), true,
         "do_custom_opcode cannot retrieve the PIN_FLD_USERID in input flist"},
        {"no PIN_FLD_POID", std::string("0 PIN_FLD_USERID POID [0] \"") + kOtherUser + "\"\n" + kCreate, true,
         "do_custom_opcode cannot retrieve the PIN_FLD_POID in input flist"},
    };
    for (const Case& c : cases) {
        const Answer answer = call(c.request, {object(kAccount)});
        EXPECT_EQ(answer.isError(), c.error) << c.name;
        EXPECT_FALSE(answer.returned.has_value()) << c.name;
        EXPECT_TRUE(rows().empty()) << c.name;
        if (!c.levelOneRecord.empty()) {
            EXPECT_TRUE(logged(1, c.levelOneRecord)) << c.name;
        }
    }
    // This level 3 record comes from the first case, the connector's own user.
    EXPECT_TRUE(logged(3, "UserID is zentavo ID so event should not be generated"));
}

// No rule file is written here, so no rule can be selected. The call still succeeds and returns a
// flist, and only a level 3 record says that nothing was reported.
TEST_F(PipelineTest, UnreadableRuleTableRecordsNothing) {
    const Answer answer = call(request(kAccount, kCreate), {object(kAccount)});
    EXPECT_FALSE(answer.isError());
    EXPECT_TRUE(answer.returned.has_value());
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(logged(3, "NO LINE SELECTED, EVENT NO REPORTED TO ZENTAVO."));
}

// With an unknown data source and the spool off, the rules are still read (the level 1 "file to
// open" record), but processing never starts, no spool file appears and no flist is returned.
// Writing a good configuration then lets the next request record its event.
TEST_F(PipelineTest, WithoutSpoolStartRecordsFollowConfigurationRulesAndConnection) {
    writeRules(rule("/account", "C", "16 exists", "Account.Create"));
    writeConfig("no_such_source", "3", "off");
    const Answer refused = call(request(kAccount, kCreate), {object(kAccount)});
    EXPECT_FALSE(refused.isError());
    EXPECT_FALSE(refused.returned.has_value());
    EXPECT_TRUE(logged(1, "the file to open is : event_code.txt"));
    EXPECT_FALSE(logged(1, "do_custom_opcode : start"));
    EXPECT_FALSE(std::filesystem::exists(spoolFile()));

    writeConfig(kTestDsn);
    call(request(kAccount, kCreate), {object(kAccount)});
    EXPECT_TRUE(logged(1, "do_custom_opcode : start"));
    EXPECT_EQ(rows().size(), 1U);
}

// The first request connects and records. The second reads the changed configuration, tries the
// unknown source and fails before "do_custom_opcode : start". A single start record and a single
// row show this.
TEST_F(PipelineTest, TheConnectionIsKeptAndAChangedDataSourceIsUsedFromTheNextRequest) {
    writeRules(rule("/account", "C", "16 exists", "Account.Create"));
    call(request(kAccount, kCreate), {object(kAccount)});
    EXPECT_EQ(rows().size(), 1U);
    writeConfig("no_such_source", "3", "off");
    call(request("0.0.0.1 /account 777 0", kCreate), {object("0.0.0.1 /account 777 0")});
    EXPECT_EQ(rows().size(), 1U);
    const std::vector<LogRecord> records = log();
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [](const LogRecord& r) { return r.text == "do_custom_opcode : start"; }),
              1)
        << "the second request connects to the new data source and fails";
}

// Three ways of breaking the store are each tried on their own. The first request's event must be
// spooled rather than lost. After the store is mended, the next request must find no row yet,
// replay the spooled event first, then record its own event, unless the spooled event names
// another data source.
TEST_F(PipelineTest, AnEventTheStoreCannotTakeIsSpooledAndReplayedFirst) {
    writeRules(rule("/account", "C", "16 exists", "Account.Create"));
    struct Case {
        const char* name;
        std::function<void()> breakStore;
        std::function<void()> mendStore;
        // The spooled event's data source is another than the next
        // request's: it waits there and the next event is recorded alone.
        bool waits;
    };
    const Case cases[] = {
        {"store cannot connect", [this] { writeConfig("no_such_source"); }, [this] { writeConfig(kTestDsn); },
         true},
        {"allocation fails", [this] { database().execute("DROP TABLE TAVO_CURRENT_EVENT_ID"); },
         [this] {
             // The counter table is recreated with a value, since allocating an id needs a current
             // id to read.
             database().execute("CREATE TABLE TAVO_CURRENT_EVENT_ID (CURRENT_EVENT_ID VARCHAR(255))");
             database().execute("INSERT INTO TAVO_CURRENT_EVENT_ID VALUES ('500')");
         },
         false},
        {"recording fails", [this] { database().execute("ALTER TABLE TAVO_EVENTS RENAME TO T_AWAY"); },
         [this] { database().execute("ALTER TABLE T_AWAY RENAME TO TAVO_EVENTS"); }, false},
    };
    // n gives each case its own keys (101/201, 102/202, 103/203), so events from different cases
    // cannot be confused through the spool file, which lives on between cases.
    int n = 0;
    for (const Case& c : cases) {
        database().execute("DELETE FROM TAVO_EVENTS");
        ++n;
        const std::string firstKey = "0.0.0.1 /account " + std::to_string(100 + n);
        const std::string secondKey = "0.0.0.1 /account " + std::to_string(200 + n);
        c.breakStore();
        // Emptying the log file lets logged() see only what this case writes.
        std::ofstream(logFile(), std::ios::trunc).close();
        const Answer spooled = call(request(firstKey + " 0", kCreate), {object((firstKey + " 0").c_str())});
        EXPECT_FALSE(spooled.isError()) << c.name;
        EXPECT_FALSE(spooled.returned.has_value()) << c.name;
        EXPECT_TRUE(logged(1, "EVENT SPOOLED : objName = |Account| objKey = |" + firstKey +
                                  "| objVerb = |Create| priority = |2|"))
            << c.name;
        EXPECT_FALSE(logged(1, "EVENT NOT RECORDED")) << c.name;

        c.mendStore();
        EXPECT_TRUE(rows().empty()) << c.name;
        const Answer next = call(request(secondKey + " 0", kCreate), {object((secondKey + " 0").c_str())});
        EXPECT_FALSE(next.isError()) << c.name;
        EXPECT_TRUE(next.returned.has_value()) << c.name;
        std::vector<std::optional<std::string>> keys;
        for (const Row& row : rows()) {
            keys.push_back(row[1]);
        }
        // Reads up to ten waiting events straight from the module's spool file; the test assumes
        // the read succeeds.
        const std::vector<SpooledEvent> left = *EventSpool(spoolFile().string()).oldest(std::nullopt, 10);
        if (c.waits) {
            EXPECT_EQ(keys, std::vector<std::optional<std::string>>{secondKey}) << c.name;
            ASSERT_EQ(left.size(), 1U) << c.name;
            EXPECT_EQ(left[0].dataSource, "no_such_source") << c.name;
            EXPECT_EQ(left[0].objKey, firstKey) << c.name;
            // The event left waiting is removed by hand, so it cannot be replayed by a later case.
            EventSpool(spoolFile().string()).remove(left[0].id);
        } else {
            EXPECT_EQ(keys, (std::vector<std::optional<std::string>>{firstKey, secondKey}))
                << c.name << ": the spooled event comes first";
            EXPECT_TRUE(left.empty()) << c.name;
            EXPECT_TRUE(logged(1, "EVENT REPLAYED : objName = |Account| objKey = |" + firstKey + "| "))
                << c.name;
        }
    }
}

// The replay record's eventId names the row that holds the event: the new
// row's, or the pending row's that the event merged into, whose id is not
// the one the replay allocated.
TEST_F(PipelineTest, TheReplayRecordNamesTheRowTheEventWentTo) {
    // One real update request leaves a row for pendingKey. Two events are then spooled by hand,
    // one for that same key and one for a new key, and a third request for otherKey replays them.
    // Three rows are expected afterwards, because the event for pendingKey is merged into its
    // existing row.
    writeRules(rule("/account", "U", "16 exists", "Account.Update"));
    const std::string pendingKey = "0.0.0.1 /account 301";
    const std::string freshKey = "0.0.0.1 /account 302";
    const std::string otherKey = "0.0.0.1 /account 303";
    call(request(pendingKey + " 0", kUpdate), {object((pendingKey + " 0").c_str())});
    ASSERT_EQ(rows().size(), 1U);
    const std::string pendingId = *rows()[0][0];

    EventSpool spool(spoolFile().string());
    for (const std::string& key : {pendingKey, freshKey}) {
        SpooledEvent event;
        event.dataSource = kTestDsn;
        event.objName = "Account";
        event.objKey = key;
        event.objVerb = "Update";
        event.priority = "2";
        // changeTime is the current time, the time at which the event is said to have changed.
        event.changeTime = std::time(nullptr);
        ASSERT_TRUE(spool.add(event)) << spool.lastError();
    }
    std::ofstream(logFile(), std::ios::trunc).close();
    call(request(otherKey + " 0", kUpdate), {object((otherKey + " 0").c_str())});

    const std::vector<Row> r = rows();
    ASSERT_EQ(r.size(), 3U) << "the merged event adds no row";
    const auto freshRow =
        std::find_if(r.begin(), r.end(), [&](const Row& row) { return row[1] == freshKey; });
    ASSERT_NE(freshRow, r.end());
    const std::string freshId = *(*freshRow)[0];
    const std::vector<LogRecord> records = log();
    const auto replayOf = [&](const std::string& key) {
        const auto found = std::find_if(records.begin(), records.end(), [&](const LogRecord& record) {
            return record.level == 1 &&
                   record.text.starts_with("EVENT REPLAYED : objName = |Account| objKey = |" + key + "|");
        });
        // An empty text when no replay record exists, so the failing check below prints nothing
        // misleading.
        return found == records.end() ? std::string() : found->text;
    };
    const std::string merged = replayOf(pendingKey);
    EXPECT_NE(merged.find("eventId = |" + pendingId + "| (merged into that pending row, |"),
              std::string::npos)
        << merged;
    const std::string fresh = replayOf(freshKey);
    EXPECT_NE(fresh.find("eventId = |" + freshId + "| changed at"), std::string::npos) << fresh;
}

// Dropping the id table makes every allocation fail. With the spool switched off or unwritable,
// the event is lost, and a level 1 "EVENT NOT RECORDED" record names it together with its rule
// line, 0 here. The configuration sets log level 1 to show that these records survive at the
// lowest level.
TEST_F(PipelineTest, AnEventLostIsReportedAtLevelOne) {
    writeRules(rule("/account", "C", "16 exists", "Account.Create"));
    database().execute("DROP TABLE TAVO_CURRENT_EVENT_ID");
    struct Case {
        const char* name;
        std::string spool;
        const char* reason;  // a level 1 record before EVENT NOT RECORDED, if any
    };
    // The second spool path lies in a folder that does not exist, so the spool file cannot be
    // created. The level 1 reason must name that path.
    const Case cases[] = {
        {"spool off", "off", nullptr},
        {"spool cannot be written", (work().path() / "no-such-folder" / "x.spool").string(),
         "cannot be written"},
    };
    for (const Case& c : cases) {
        writeConfig(kTestDsn, "1", c.spool);
        std::ofstream(logFile(), std::ios::trunc).close();
        const Answer answer = call(request(kAccount, kCreate), {object(kAccount)});
        EXPECT_FALSE(answer.isError()) << c.name;
        EXPECT_FALSE(answer.returned.has_value()) << c.name;
        EXPECT_TRUE(logged(1,
                           "EVENT NOT RECORDED : objName = |Account| objKey = |0.0.0.1 /account 12345| "
                           "objVerb = |Create| priority = |2| line = 0"))
            << c.name;
        if (c.reason != nullptr) {
            const std::vector<LogRecord> records = log();
            EXPECT_TRUE(std::any_of(records.begin(), records.end(), [&](const LogRecord& r) {
                return r.level == 1 && r.text.find(c.reason) != std::string::npos &&
                       r.text.find(c.spool) != std::string::npos;
            })) << c.name;
        }
    }
    // The id table is recreated empty, just enough to leave the database with the tables it had
    // before.
    database().execute("CREATE TABLE TAVO_CURRENT_EVENT_ID (CURRENT_EVENT_ID VARCHAR(255))");
}

// One recorded row proves that the configuration was read and a connection made. The whole log
// file is then searched for the password text.
TEST_F(PipelineTest, ThePasswordIsNeverLogged) {
    writeRules(rule("/account", "C", "16 exists", "Account.Create"));
    call(request(kAccount, kCreate), {object(kAccount)});
    ASSERT_EQ(rows().size(), 1U) << readFile(logFile());
    EXPECT_EQ(readFile(logFile()).find("s3cret-pw"), std::string::npos);
}

// Four threads send eight requests each, 32 in all, through one loaded module. The POIDs are
// t*100+i, so every key is distinct. All 32 rows must be there, with 32 distinct ids and 32
// distinct keys, so no two callers share an id or lose an event.
TEST_F(PipelineTest, ConcurrentCallersRecordEveryEvent) {
    writeRules(rule("/account", "C", "16 exists", "Account.Create"));
    constexpr int kThreads = 4;
    constexpr int kRequests = 8;
    std::vector<std::thread> threads;
    std::vector<int> errors(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRequests; ++i) {
                const std::string poid = "0.0.0.1 /account " + std::to_string(t * 100 + i) + " 0";
                // Each thread adds to its own slot, so the counters are never written by two
                // threads; the bool from isError() counts as 0 or 1.
                errors[static_cast<std::size_t>(t)] +=
                    call(request(poid, kCreate), {object(poid.c_str())}).isError();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(errors, std::vector<int>(kThreads, 0));
    const std::vector<Row> r = rows();
    std::set<std::string> ids;
    std::set<std::string> keys;
    for (const Row& row : r) {
        ids.insert(row[0].value_or(""));
        keys.insert(row[1].value_or(""));
    }
    EXPECT_EQ(r.size(), static_cast<std::size_t>(kThreads * kRequests));
    EXPECT_EQ(ids.size(), r.size());
    EXPECT_EQ(keys.size(), r.size());
}

// Compares the masked level 3 log of one request with a stored fixture. The request satisfies both
// constraints of the create rule, including "york" in a substructure, so exactly one row is
// recorded.
TEST_F(PipelineTest, LevelThreeLogOfOneRequestIsStable) {
    writeRules(
        "/account | C | 11 | 16 | 16 exists & 20:S-7;5 contains \"york\" | Account.Create | 2 | new\n"
        "/account | U | 11 | 16 | 16 exists | Account.Update | 3 | changed\n");
    call(request(kAccount, std::string(kCreate) + "0 20 ARRAY [0]\n1 7 STR [0] \"new york\"\n"),
         {object(kAccount)});
    ASSERT_EQ(rows().size(), 1U);
    std::string masked = maskedLog(logFile());
    // The working directory is a fresh temporary folder on every run.
    for (std::size_t at = masked.find(work().path().string()); at != std::string::npos;
         at = masked.find(work().path().string())) {
        masked.replace(at, work().path().string().size(), "WORKDIR");
    }
    const std::string expected = readFile(std::string(FMZT_FIXTURE_DIR) + "/request_level3.log");
    // With FMZT_UPDATE_FIXTURES set, the fixture is rewritten only when it differs. The check
    // below still compares against the text read before the rewrite, so that run still fails.
    if (masked != expected && std::getenv("FMZT_UPDATE_FIXTURES") != nullptr) {
        std::ofstream(std::string(FMZT_FIXTURE_DIR) + "/request_level3.log", std::ios::trunc) << masked;
    }
    EXPECT_EQ(masked, expected)
        << "set FMZT_UPDATE_FIXTURES=1 to rewrite the fixture after a deliberate change";
}

}  // namespace
}  // namespace fmzt::test
