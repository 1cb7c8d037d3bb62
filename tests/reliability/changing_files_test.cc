// zenTavo.cnf and event_code.txt edited, replaced by a rename, cut short or
// removed between two requests of one process: each request follows the
// files as they stand, although the module keeps what it parsed of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "reliability_fixture.h"

namespace fmzt::test {
namespace {

class ChangingFilesTest : public InProcessTest {
protected:
    ChangingFilesTest() {
        resetEventTables(kSqlite);
        resetEventTables(kPostgres);
        work_.writeConfig(kSqlite);
    }

    void cutShort(const char* name) const {
        const std::filesystem::path file = work_.path() / name;
        std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
    }
    void remove(const char* name) const { std::filesystem::remove(work_.path() / name); }
    // Another file takes the name, as editors and deployment tools save.
    void renameOver(const char* name, const std::string& contents) const {
        const std::filesystem::path written = work_.write(std::string(name) + ".new", contents);
        std::filesystem::rename(written, work_.path() / name);
    }
};

TEST_F(ChangingFilesTest, EachRequestFollowsTheFilesAsTheyStand) {
    struct Step {
        const char* name;
        std::function<void()> change;
        const Database* recordedIn;  // nullptr: no event recorded
        const char* verb;
        // The level 1 record the request must write, or a log level whose
        // records the request's log must show (1: no detail, 3: detail).
        const char* errorText;
        int logLevel;
    };
    const char* const kBadConfig = "ERROR = problem about the file zentavo.cnf";
    const Step steps[] = {
        {"files as written", [] {}, &kSqlite, "Create", nullptr, 3},
        // Same size, in the same second (usually the same clock tick).
        {"rules edited, same size", [&] { work_.writeRules(ruleText("Opened")); }, &kSqlite, "Opened",
         nullptr, 3},
        {"rules edited", [&] { work_.writeRules(ruleText("Open")); }, &kSqlite, "Open", nullptr, 3},
        {"rules renamed over", [&] { renameOver("event_code.txt", ruleText("Renamed")); }, &kSqlite,
         "Renamed", nullptr, 3},
        {"rules cut inside a rule", [&] { cutShort("event_code.txt"); }, nullptr, "", nullptr, 3},
        {"rules emptied", [&] { work_.writeRules(""); }, nullptr, "", nullptr, 3},
        {"rules removed", [&] { remove("event_code.txt"); }, nullptr, "", nullptr, 3},
        {"rules back", [&] { work_.writeRules(ruleText()); }, &kSqlite, "Create", nullptr, 3},
        {"configuration names another database", [&] { work_.writeConfig(kPostgres); }, &kPostgres, "Create",
         nullptr, 3},
        // Same size as the one before.
        {"configuration at log level 1", [&] { work_.writeConfig(kPostgres, "1"); }, &kPostgres, "Create",
         nullptr, 1},
        {"configuration renamed over, back at level 3",
         [&] { renameOver("zenTavo.cnf", work_.configText(kPostgres, "3")); }, &kPostgres, "Create", nullptr,
         3},
        {"configuration back at level 1", [&] { work_.writeConfig(kPostgres, "1"); }, &kPostgres, "Create",
         nullptr, 1},
        {"configuration cut short", [&] { cutShort("zenTavo.cnf"); }, nullptr, "", kBadConfig, 1},
        {"configuration emptied", [&] { work_.write("zenTavo.cnf", ""); }, nullptr, "", kBadConfig, 1},
        {"configuration removed", [&] { remove("zenTavo.cnf"); }, nullptr, "",
         "ERROR : the zenTavo.cnf file has not been found", 1},
        {"configuration back", [&] { work_.writeConfig(kSqlite); }, &kSqlite, "Create", nullptr, 3},
    };
    int object = 0;
    for (const Step& step : steps) {
        step.change();
        work_.clearLog();
        const Answer answer = call(requestText(++object));
        EXPECT_FALSE(answer.isError()) << step.name;
        for (const Database* db : {&kSqlite, &kPostgres}) {
            const std::vector<Row> mine = rowsOf(eventRows(*db), object);
            if (db == step.recordedIn) {
                ASSERT_EQ(mine.size(), 1U) << step.name << ", " << db->name;
                EXPECT_EQ(mine[0][3], step.verb) << step.name;
            } else {
                EXPECT_TRUE(mine.empty()) << step.name << ", " << db->name;
            }
        }
        bool errorLogged = false;
        bool detailLogged = false;
        for (const LogRecord& r : work_.log()) {
            errorLogged |= step.errorText != nullptr && r.level == PIN_ERR_LEVEL_ERROR &&
                           r.text.find(step.errorText) != std::string::npos;
            detailLogged |= r.level == PIN_ERR_LEVEL_DEBUG;
        }
        EXPECT_EQ(errorLogged, step.errorText != nullptr) << step.name;
        EXPECT_EQ(detailLogged, step.logLevel == 3) << step.name;
    }
}

}  // namespace
}  // namespace fmzt::test
