/*
 * Tests readConnectorSettings, which searches the ZT_PORTAL_PATH entries for zenTavo.cnf, parses
 * its key = value lines, applies the log level and log file to the host log, and logs the
 * configuration. The fixture logs into before.log, empties both logs before each read, sets the
 * variable, captures standard output and keeps a copy of the result. A failed read must leave the
 * level and log file as they were. A successful one switches logging to the file the configuration
 * names, afterLog_, which is why some checks search both logs.
 */
#include "FmEvent/connector_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "host_log.h"
#include "pcm.h"
#include "temp_dir.h"

namespace fmzt {
namespace {

namespace fs = std::filesystem;

// These texts are searched for in the log, so they must match what is logged character for
// character.
constexpr const char* kNoVariable = "ERROR : the environment variable ZT_PORTAL_PATH has not been found.";
constexpr const char* kNoFile =
    "ERROR : the zenTavo.cnf file has not been found in the paths defined by ZT_PORTAL_PATH.";
constexpr const char* kBadFile = "ERROR = problem about the file zentavo.cnf";
// Distinctive, so any leak of it into a log or standard output can be found by a plain search.
constexpr const char* kPassword = "s3cr3t-Pa55";

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Each test starts with the host logging everything into before.log; a
// configuration that loads switches it to the file it names.
class ConnectorSettingsTest : public testing::Test {
protected:
    void SetUp() override { test::logEverythingTo(beforeLog_); }
    // The variable and the log level are process-wide, so they are reset here or the next test
    // would inherit them.
    void TearDown() override {
        unsetenv("ZT_PORTAL_PATH");
        pin_err_set_level(PIN_ERR_LEVEL_DEFAULT);
    }

    // A complete configuration whose "ODBC Name" tells which one was read.
    std::string config(const std::string& dsn, int level = 3) const {
        // The log file key points at afterLog_, so a successful read moves logging there; the
        // level defaults to 3.
        return "ODBC Name = " + dsn + "\ndb user = fm\ndb password = " + kPassword +
               "\nzentavo id = 0.0.0.1 /service/zentavo 42 0\nlog level = " + std::to_string(level) +
               "\nlog file = " + afterLog_ + "\n";
    }

    // Reads the settings with ZT_PORTAL_PATH set, capturing standard output;
    // the logs then hold the records of this reading only.
    bool read(const std::string& pathList) {
        // Only logs that already exist are truncated; none is created, so an after.log that exists
        // later was made by the read itself.
        for (const std::string& log : {beforeLog_, afterLog_}) {
            if (fs::exists(log)) {
                fs::resize_file(log, 0);
            }
        }
        setenv("ZT_PORTAL_PATH", pathList.c_str(), 1);
        testing::internal::CaptureStdout();
        const std::shared_ptr<const ConnectorSettings> found = readConnectorSettings();
        stdout_ = testing::internal::GetCapturedStdout();
        // On failure default settings are stored, so no value from an earlier case is left to pass
        // a check.
        settings_ = found ? *found : ConnectorSettings{};
        return found != nullptr;
    }

    std::string logBefore() const { return test::readFile(beforeLog_); }
    std::string logAfter() const { return test::readFile(afterLog_); }

    test::TempDir dir_;
    const std::string beforeLog_ = (dir_.path() / "before.log").string();
    const std::string afterLog_ = (dir_.path() / "after.log").string();
    ConnectorSettings settings_;
    std::string stdout_;
};

TEST_F(ConnectorSettingsTest, SearchesTheDirectoriesInOrder) {
    const std::string one = dir_.write("one/zenTavo.cnf", config("one")).parent_path().string();
    const std::string two = dir_.write("two/zenTavo.cnf", config("two")).parent_path().string();
    // The directory name ends in a blank, to show that blanks around an entry are kept.
    const std::string spaced = dir_.write("sp /zenTavo.cnf", config("spaced")).parent_path().string();
    const std::string none = (dir_.path() / "none").string();
    // An entry of exactly 127 characters is searched; one of 128 is skipped.
    const std::string base = (dir_.path() / "").string();
    const std::string at127 = dir_.write(std::string(127 - base.size(), 'l') + "/zenTavo.cnf", config("127"))
                                  .parent_path()
                                  .string();
    const std::string at128 = dir_.write(std::string(128 - base.size(), 'l') + "/zenTavo.cnf", config("128"))
                                  .parent_path()
                                  .string();
    ASSERT_EQ(at127.size(), 127u);
    std::string hundredMissing;
    // One hundred missing entries put the valid directory at entry 101, where it must not be
    // searched.
    for (int i = 0; i < 100; ++i) {
        hundredMissing += none + ";";
    }

    struct Case {
        const char* name;
        std::string pathList;
        const char* dsn;      // null: not found
        const char* warning;  // null: none
    } cases[] = {
        {"first directory wins", one + ";" + two, "one", nullptr},
        {"a missing directory is passed over", none + ";" + two, "two", nullptr},
        {"one trailing separator removed", one + "/", "one", nullptr},
        {"two trailing separators keep one", two + "//", "two", nullptr},
        {"empty entries are tried", ";;" + two + ";", "two", nullptr},
        {"blanks around an entry stay", spaced, "spaced", nullptr},
        {"blanks are not trimmed away", " " + one, nullptr, nullptr},
        {"an entry of 127 characters", at127, "127", nullptr},
        {"an entry of 128 characters is skipped, not cut", at128 + ";" + two, "two",
         "ZT_PORTAL_PATH entry 1 is longer than 127 characters and is not searched."},
        {"entries behind the 100th are not searched", hundredMissing + one, nullptr,
         "ZT_PORTAL_PATH holds more than 100 entries"},
        {"only empty entries", ";", nullptr, nullptr},
        {"empty variable", "", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const bool found = read(c.pathList);
        EXPECT_EQ(found, c.dsn != nullptr) << c.name;
        if (found && c.dsn != nullptr) {
            EXPECT_EQ(settings_.dsn, c.dsn) << c.name;
        }
        if (c.warning != nullptr) {
            // A found configuration moves the log, so the warning may be in either.
            EXPECT_TRUE(contains(logBefore() + logAfter(), c.warning)) << c.name;
        }
    }
}

// The path formed shows in the message about a file that lacks a key.
TEST_F(ConnectorSettingsTest, FormsThePathWithOneSeparator) {
    // The file is empty, so reading fails on the first missing key, and that message shows the
    // path formed.
    const std::string dir = dir_.write("zenTavo.cnf", "").parent_path().string();
    struct Case {
        const char* name;
        std::string entry;
        std::string path;
    } cases[] = {
        {"no trailing separator", dir, dir + "/zenTavo.cnf"},
        {"one trailing separator removed", dir + "/", dir + "/zenTavo.cnf"},
        {"two trailing separators keep one", dir + "//", dir + "//zenTavo.cnf"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(read(c.entry)) << c.name;
        EXPECT_TRUE(contains(logBefore(), "has no value in " + c.path + "\n")) << c.name;
    }
}

TEST_F(ConnectorSettingsTest, FailuresNameTheirCause) {
    // Five of the six keys, all but "log file".
    const std::string withoutLogFile =
        "ODBC Name = d\ndb user = u\ndb password = p\nzentavo id = z\nlog level = 3\n";
    struct Case {
        const char* name;
        const char* configFile;  // null: no file written
        std::string contents;
        const char* message;
        const char* detail;  // null: none expected
    } cases[] = {
        {"no file in the path", nullptr, "", kNoFile, nullptr},
        {"log file missing", "zenTavo.cnf", withoutLogFile, kBadFile, "the key \"log file\" has no value"},
        {"log file with a capital L", "zenTavo.cnf", withoutLogFile + "Log file = x\n", kBadFile,
         "the key \"log file\" has no value"},
        {"a key without =", "zenTavo.cnf", "db user\n" + config("d"), kBadFile,
         "the key \"db user\" has no value"},
        {"empty file", "zenTavo.cnf", "", kBadFile, "the key \"ODBC Name\" has no value"},
        {"a directory in place of the file", "zenTavo.cnf/inside", "", kNoFile, nullptr},
        {"a password longer than a line holds", "zenTavo.cnf",
         "db password = " + std::string(2040, ' ') + kPassword + "\n" + config("d"), kBadFile,
         "the key \"db password\" in "},
        {"an empty data source name", "zenTavo.cnf", "ODBC Name =\n" + config("d"), kBadFile,
         "the key \"ODBC Name\" is empty in "},
    };
    for (const auto& c : cases) {
        test::TempDir configDir;
        if (c.configFile != nullptr) {
            configDir.write(c.configFile, c.contents);
        }
        // Set before the read so the check below shows whether a failed read changed the level.
        pin_err_set_level(PIN_ERR_LEVEL_ERROR);
        EXPECT_FALSE(read(configDir.path().string())) << c.name;
        EXPECT_TRUE(contains(logBefore(), c.message)) << c.name << "\n" << logBefore();
        if (c.detail != nullptr) {
            EXPECT_TRUE(contains(logBefore(), c.detail)) << c.name << "\n" << logBefore();
        }
        EXPECT_EQ(pin_err_get_level(), PIN_ERR_LEVEL_ERROR) << c.name << ": level left as it was";
        EXPECT_FALSE(fs::exists(afterLog_)) << c.name << ": log file left as it was";
    }

    // With the variable unset, the read returns null and says the variable is missing.
    unsetenv("ZT_PORTAL_PATH");
    EXPECT_EQ(readConnectorSettings(), nullptr);
    EXPECT_TRUE(contains(logBefore(), kNoVariable)) << logBefore();
}

TEST_F(ConnectorSettingsTest, TakesTheValuesOfTheSixKeys) {
    // One file covering the parsing rules: "--" comment lines, indented keys, a value holding "=",
    // an unknown key, a commented-out key, a repeated key, blanks around a value, an empty
    // password and a level with trailing text.
    const std::string dir =
        dir_.write("zenTavo.cnf",
                   "-- the connector\n\n   ODBC Name = A=B\nunknown key = 1\n  -- db user = no\n"
                   "db user =  event writer \ndb user = second\ndb password =\n"
                   "zentavo id = 0.0.0.1 /service/zentavo 42 0\nlog level = 3x\nlog file = " +
                       afterLog_ + "\n")
            .parent_path()
            .string();
    ASSERT_TRUE(read(dir));
    // The value ends at the next "=", so "A=B" gives "A"; for "db user" the first line counts and
    // blanks around the value are trimmed.
    EXPECT_EQ(settings_.dsn, "A");
    EXPECT_EQ(settings_.dbUser, "event writer");
    EXPECT_EQ(settings_.dbPassword, "");
    EXPECT_EQ(settings_.zentavoId, "0.0.0.1 /service/zentavo 42 0");
    // The level text is kept as written, while the level applied to the log is its leading number,
    // 3.
    EXPECT_EQ(settings_.logLevel, "3x");
    EXPECT_EQ(settings_.logFile, afterLog_);
    EXPECT_EQ(pin_err_get_level(), 3);
    EXPECT_EQ(stdout_, "\n");
}

TEST_F(ConnectorSettingsTest, LogLevelIsReadAsADecimalNumber) {
    struct Case {
        const char* text;
        int32_t level;
    } cases[] = {{"abc", 0}, {"3x", 3}, {" 2", 2}, {"", 0}, {"-1", -1}};
    for (const auto& c : cases) {
        const std::string contents = "log level = " + std::string(c.text) + "\n" + config("d");
        ASSERT_TRUE(read(dir_.write("zenTavo.cnf", contents).parent_path().string())) << c.text;
        EXPECT_EQ(pin_err_get_level(), c.level) << c.text;
    }
}

TEST_F(ConnectorSettingsTest, LogsTheConfigurationButNeverThePassword) {
    const std::string dir =
        dir_.write("zenTavo.cnf", config("dsn1") + "db password = " + kPassword + "2\nextra = x\n")
            .parent_path()
            .string();
    ASSERT_TRUE(read(dir));
    const std::string after = logAfter();
    // Each line shows as "|key||value|" in file order. The "db password" row is absent altogether,
    // while the unknown "extra" key is shown.
    EXPECT_TRUE(contains(after,
                         "\n|ODBC Name||dsn1|\n|db user||fm|\n"
                         "|zentavo id||0.0.0.1 /service/zentavo 42 0|\n|log level||3|\n"
                         "|log file||" +
                             afterLog_ + "|\n|extra||x|\n"))
        << after;
    EXPECT_TRUE(contains(after,
                         "no problem about the file config.\ndsn = dsn1\ndbUser = fm\n"
                         "zentavoId = 0.0.0.1 /service/zentavo 42 0\nlogLevel = 3\n"))
        << after;
    EXPECT_TRUE(contains(after, "L1 EventFacilitiesDll/FmEvent:"));
    EXPECT_FALSE(contains(logBefore() + after + stdout_, kPassword));
    EXPECT_FALSE(contains(after, "db password"));

    // At log level 1 the table still shows; the summary is detail.
    ASSERT_TRUE(read(dir_.write("zenTavo.cnf", config("dsn2", 1)).parent_path().string()));
    EXPECT_TRUE(contains(logAfter(), "|ODBC Name||dsn2|"));
    EXPECT_FALSE(contains(logAfter(), "dsn = dsn2"));
}

// A commented-out or mistyped password line is still a password: its value
// is masked wherever the configuration is shown.
TEST_F(ConnectorSettingsTest, MasksEveryPasswordLikeRow) {
    const struct {
        std::string line;
        std::string shown;  // the row in the logged table
    } cases[] = {
        {"# db password = Old_2023", "|# db password||****|"},
        {";db password = Semi_2023", "|;db password||****|"},
        {"db  password = Two_2023", "|db  password||****|"},
        {"DB Password = Caps_2023", "|DB Password||****|"},
        {"old_pass-word = Dash_2023 = Tail_2023", "|old_pass-word||****||****|"},
        {"db password Bare_2023", "|****|"},
        {"db password: Colon_2023 = x", "|db password ****||****|"},
    };
    // config("d") comes first so the real settings load; the password-like lines follow as extra
    // rows.
    std::string contents = config("d");
    for (const auto& c : cases) {
        contents += c.line + "\n";
    }
    ASSERT_TRUE(read(dir_.write("zenTavo.cnf", contents).parent_path().string()));
    const std::string logged = logBefore() + logAfter() + stdout_;
    for (const auto& c : cases) {
        EXPECT_TRUE(contains(logged, "\n" + c.shown + "\n")) << c.line << "\n" << logged;
    }
    for (const char* secret : {"Old_2023", "Semi_2023", "Two_2023", "Caps_2023", "Dash_2023", "Tail_2023",
                               "Bare_2023", "Colon_2023", kPassword}) {
        EXPECT_FALSE(contains(logged, secret)) << secret;
    }
}

// Only a regular file can be the configuration: a directory, a FIFO (which
// would block the request) or a device (read without end) of that name in
// an earlier entry is passed over, and the search goes on.
TEST_F(ConnectorSettingsTest, PassesOverFilesThatAreNotRegular) {
    const std::string good = dir_.write("good/zenTavo.cnf", config("good")).parent_path().string();
    // A directory, a FIFO and a link to a character device each stand in the place of the file, in
    // entries before the good one.
    fs::create_directories(dir_.path() / "directory" / "zenTavo.cnf");
    fs::create_directories(dir_.path() / "fifo");
    ASSERT_EQ(mkfifo((dir_.path() / "fifo" / "zenTavo.cnf").c_str(), 0600), 0);
    fs::create_directories(dir_.path() / "device");
    fs::create_symlink("/dev/zero", dir_.path() / "device" / "zenTavo.cnf");
    const std::string entries = (dir_.path() / "directory").string() + ";" + (dir_.path() / "fifo").string() +
                                ";" + (dir_.path() / "device").string() + ";" + good;
    ASSERT_TRUE(read(entries));
    EXPECT_EQ(settings_.dsn, "good");
}

TEST_F(ConnectorSettingsTest, LinesThatCannotBeLoadedAreLogged) {
    const std::string contents = "-- a comment\n" + config("d") + "notes = " + std::string(128, 'n') +
                                 "\nlong = " + std::string(3000, 'n') + "\n";
    const std::string dir = dir_.write("zenTavo.cnf", contents).parent_path().string();
    ASSERT_TRUE(read(dir));
    EXPECT_EQ(settings_.dsn, "d");
    const std::string log = logBefore();
    EXPECT_TRUE(contains(log, "zenTavo.cnf line 8 not loaded: a cell is longer than 127 characters")) << log;
    EXPECT_TRUE(contains(log, "zenTavo.cnf line 9 not loaded: a cell is longer than 127 characters")) << log;
}

}  // namespace
}  // namespace fmzt
