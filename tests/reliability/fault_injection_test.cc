// Every checked ODBC call of one recorded event failing in turn, with a
// connection-class and with a general SQLSTATE, on a connection opened by
// the request and on one kept from the request before: whatever call
// fails, the host gets a normal answer, the tables stay sound, an event
// that is missing went to the spool, and the next request records it
// (first) and its own: each event ends up recorded exactly once. On a
// kept connection a connection-class failure is met by connecting again
// and running the operation once more: the event is recorded at once.
#include "Event/fault_injection.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "Event/event_store.h"
#include "FmEvent/circuit_breaker.h"
#include "reliability_fixture.h"

// The test needs the store's fault switch, compiled in only with
// FMZT_TEST_HOOKS (as scripts/test.sh builds).
#ifdef FMZT_TEST_HOOKS

namespace fmzt::test {
namespace {

struct Path {
    const char* name;
    // A pending event of the object (priority 3) exists before the request,
    // which then merges into it with priority 2.
    bool merge;
};

constexpr Path kPaths[] = {{"new event", false}, {"merged event", true}};
constexpr bool kConnectionKept[] = {false, true};
constexpr const char* kStates[] = {"08S01", "HY000"};

std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& t : texts) {
        out += "\n  " + t;
    }
    return out;
}

class FaultInjectionTest : public InProcessTest, public ::testing::WithParamInterface<Database> {
protected:
    FaultInjectionTest() {
        work_.writeConfig(GetParam());
        resetEventTables(GetParam());
    }
    ~FaultInjectionTest() override { resetOdbcFaults(); }

    // Readies the object for the path. Unless the connection is kept, the
    // store is closed, so the request under test makes every call of a
    // recorded event, connecting included.
    void prepare(const Path& path, bool kept, int object) {
        if (path.merge) {
            call(requestText(object, 3));
            ASSERT_EQ(rowsOf(eventRows(GetParam()), object).size(), 1U) << path.name;
        }
        if (!kept) {
            EventStore::instance().close();
        }
        work_.clearLog();
    }

    // Whether the request's event is in the table as it should be.
    bool recorded(const Path& path, int object) const {
        const std::vector<Row> mine = rowsOf(eventRows(GetParam()), object);
        return mine.size() == 1 && mine[0][4] == (path.merge ? "2" : "3");
    }

    // No identifier seen in the logs so far may come again.
    void noteHandedOutIds(const std::string& where) {
        for (const std::string& id : handedOutIds(work_.log())) {
            EXPECT_TRUE(handedOut_.insert(id).second)
                << where << ": identifier " << id << " handed out twice";
        }
    }

    std::set<std::string> handedOut_;
};

TEST_P(FaultInjectionTest, EveryFailingCallLeavesSoundTablesAndTheNextRequestRecords) {
    int object = 0;
    for (const bool kept : kConnectionKept) {
        for (const Path& path : kPaths) {
            const std::string name =
                std::string(path.name) + (kept ? ", kept connection" : ", new connection");
            // Twice: the first run on a kept connection prepares the
            // statements the path needs.
            int calls = 0;
            for (int run = 0; run < 2; ++run) {
                prepare(path, kept, ++object);
                resetOdbcFaults();
                call(requestText(object, path.merge ? 2 : 3));
                calls = odbcCallCount();
                ASSERT_TRUE(recorded(path, object))
                    << name << ": the request without a fault records nothing";
                noteHandedOutIds(name);
            }
            ASSERT_GT(calls, 3) << name;

            for (int n = 1; n <= calls; ++n) {
                for (const char* state : kStates) {
                    const std::string where = name + ", call " + std::to_string(n) + " of " +
                                              std::to_string(calls) + " failing with " + state;
                    prepare(path, kept, ++object);
                    resetOdbcFaults();
                    failOdbcCall(n, state);
                    const Answer answer = call(requestText(object, path.merge ? 2 : 3));
                    resetOdbcFaults();

                    EXPECT_FALSE(answer.isError()) << where;
                    const std::vector<Row> rows = eventRows(GetParam());
                    const std::vector<std::string> faults = tableFaults(rows, currentEventId(GetParam()));
                    EXPECT_TRUE(faults.empty()) << where << joined(faults);
                    EXPECT_LE(rowsOf(rows, object).size(), 1U) << where;
                    const std::vector<LogRecord> log = work_.log();
                    if (kept && std::string(state).starts_with("08")) {
                        EXPECT_TRUE(recorded(path, object)) << where << ": not recorded after reconnecting";
                    } else if (!recorded(path, object)) {
                        EXPECT_TRUE(spoolReported(log, object)) << where << ": the event was not spooled";
                    }
                    noteHandedOutIds(where);

                    work_.clearLog();
                    // A fault of the connection class opened the breaker;
                    // what counts here is the request after its window.
                    closeCircuitBreakersForTests();
                    call(requestText(object + 1, 3));
                    EXPECT_TRUE(recorded(path, object)) << where << ": the spooled event was not replayed";
                    ++object;
                    EXPECT_EQ(rowsOf(eventRows(GetParam()), object).size(), 1U)
                        << where << ": the next request recorded nothing";
                    noteHandedOutIds(where + ", next request");
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Databases, FaultInjectionTest, ::testing::Values(kSqlite, kPostgres),
                         [](const ::testing::TestParamInfo<Database>& database) {
                             return std::string(database.param.postgres ? "PostgreSQL" : "SQLite");
                         });

}  // namespace
}  // namespace fmzt::test

#endif  // FMZT_TEST_HOOKS
