// A database that lets the module in only partly, or not at all: the event
// goes to the spool (level 1), the reason is logged at level 3, the host
// gets a normal answer and nothing is written to any database.
#include <gtest/gtest.h>

#include "Event/event_store.h"
#include "FmEvent/circuit_breaker.h"
#include "reliability_fixture.h"

namespace fmzt::test {
namespace {

class RefusedAccessTest : public InProcessTest {};

TEST_F(RefusedAccessTest, SpoolsTheEventLogsTheReasonAndWritesNothing) {
    struct Case {
        const char* name;
        const char* dsn;
        const char* user;
        const char* password;
        const char* reason;  // part of the store's level 3 record
    };
    const Case cases[] = {
        {"login refused", kPostgres.dsn, kWriterRole.name, "not-the-password",
         "password authentication failed"},
        {"unknown data source", "rel_nowhere", "", "", "Data source name not found"},
        {"tables missing on PostgreSQL", kBarePostgres.dsn, kWriterRole.name, kWriterRole.password,
         "does not exist"},
        {"tables missing on SQLite", kBareSqlite.dsn, "", "", "no such table"},
        {"read-only user", kPostgres.dsn, kReaderRole.name, kReaderRole.password, "permission denied"},
    };
    int object = 0;
    for (const Case& c : cases) {
        for (const Database& db : {kSqlite, kPostgres}) {
            resetEventTables(db);
        }
        work_.clearLog();
        work_.writeConfig(c.dsn, c.user, c.password, "3");
        // Each case is an outage of its own: the previous one's breaker on
        // the same data source would keep this request off it.
        closeCircuitBreakersForTests();
        const Answer answer = call(requestText(++object));

        EXPECT_FALSE(answer.isError()) << c.name;
        const std::vector<LogRecord> log = work_.log();
        EXPECT_TRUE(spoolReported(log, object)) << c.name;
        bool reasonLogged = false;
        for (const LogRecord& r : log) {
            reasonLogged |= r.level == PIN_ERR_LEVEL_DEBUG && r.file == "EventFacilitiesDll/Event" &&
                            r.text.find(c.reason) != std::string::npos;
        }
        EXPECT_TRUE(reasonLogged) << c.name << ": no level 3 record holds \"" << c.reason << "\"";
        for (const Database& db : {kSqlite, kPostgres}) {
            EXPECT_TRUE(eventRows(db).empty()) << c.name << ", " << db.name;
            EXPECT_EQ(currentEventId(db), "1") << c.name << ", " << db.name;
        }
        // The refused connection is not kept for the next case.
        EventStore::instance().close();
    }
}

}  // namespace
}  // namespace fmzt::test
