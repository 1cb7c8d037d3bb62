/*
 * Tests the library's log: record layout, level filtering, dumps of flists, POIDs and error
 * buffers, and how the log file is chosen, reopened and protected. Settings are process-wide. Each
 * fixture test therefore points the log at a fresh file in a temporary folder and sets the debug
 * threshold. It puts the default threshold back afterwards, and a death test checks the defaults
 * in a child process. The later tests cover rename detection, files that cannot be opened or
 * written, and concurrent writers, through both the log files and captured standard error.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_values.h"
#include "temp_dir.h"

namespace fmzt::test {
namespace {

// Every record's head line starts with a bracketed date and time in this shape. After it come L
// and the level number, then the given file and line.
const std::string kStamp = R"(\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\])";

// Before anything is set, records go to standard error at the default
// threshold. Run in a fresh process, since the settings are process-wide.
TEST(LogDefaultsDeathTest, WarningsShowOnStandardErrorAndDetailDoesNot) {
    // The threadsafe style re-runs the test binary for the child. So the child starts with the
    // library's untouched defaults, not with settings changed by earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            pin_err_log_msg(PIN_ERR_LEVEL_WARNING, "warning shows", "src/a.cc", 3);
            pin_err_log_msg(PIN_ERR_LEVEL_DEBUG, "detail hidden", "src/a.cc", 4);
            std::exit(pin_err_get_level() == PIN_ERR_LEVEL_DEFAULT ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^" + kStamp + " L2 src/a\\.cc:3\nwarning shows\n$");
}

class LogTest : public ::testing::Test {
protected:
    // The path is set first and then the threshold. pinlog_path_set reports failure through err,
    // so a temporary file that cannot be opened fails every test in the fixture at once.
    LogTest() {
        int32_t err = -1;
        pinlog_path_set(file.c_str(), &err);
        EXPECT_EQ(err, 0);
        pin_err_set_level(PIN_ERR_LEVEL_DEBUG);
    }
    // The threshold is process-wide, so it is reset here. Otherwise the debug threshold would leak
    // into tests that run later.
    ~LogTest() override { pin_err_set_level(PIN_ERR_LEVEL_DEFAULT); }

    std::string logged() const { return readFile(file); }

    // The record's lines after its head line.
    static std::string body(const std::string& record) { return record.substr(record.find('\n') + 1); }

    // dir is declared before file because file's initializer uses dir.path(), and members are
    // built in declaration order.
    TempDir dir;
    std::filesystem::path file = dir.path() / "pin.log";
};

TEST_F(LogTest, RecordIsHeadLineThenTextEndingInOneNewline) {
    struct Case {
        const char* text;
        const char* written;
    } cases[] = {
        {"plain", "plain\n"},
        {"objName = |x|\n", "objName = |x|\n"},
        {"****************STEP 1*************\nThe user id.",
         "****************STEP 1*************\nThe user id.\n"},
        {"", "\n"},
    };
    for (const Case& c : cases) {
        // Measuring the file first lets the record be cut from the bytes this call added, without
        // earlier records getting in the way.
        const size_t before = logged().size();
        pin_err_log_msg(PIN_ERR_LEVEL_ERROR, c.text, "EventFacilitiesDll/FmEvent", 42);
        const std::string record = logged().substr(before);
        EXPECT_TRUE(std::regex_match(record.substr(0, record.find('\n')),
                                     std::regex(kStamp + " L1 EventFacilitiesDll/FmEvent:42")))
            << record;
        // The body is the text followed by exactly one newline. A text that already ends in a
        // newline gets none added, and an empty text gives a single "\n".
        EXPECT_EQ(body(record), c.written) << c.text;
    }
}

TEST_F(LogTest, ThresholdFiltersByLevel) {
    for (int32_t threshold = 0; threshold <= 3; ++threshold) {
        pin_err_set_level(threshold);
        EXPECT_EQ(pin_err_get_level(), threshold);
        for (int32_t level = 0; level <= 3; ++level) {
            const std::string text =
                "threshold " + std::to_string(threshold) + " level " + std::to_string(level) + "\n";
            pin_err_log_msg(level, text.c_str(), "f", 1);
            const bool shown = logged().find(text) != std::string::npos;
            // A record shows only when its level is from 1 up to the threshold. For example,
            // threshold 2 shows levels 1 and 2 but not 0 or 3, and threshold 0 shows nothing.
            EXPECT_EQ(shown, level >= 1 && level <= threshold) << text;
        }
    }
}

TEST_F(LogTest, FlistDumpIsTheReplayableTextForm) {
    FlistPtr flist = flistFrom(
        "0 PIN_FLD_POID POID [0] \"0.0.0.1 /account 1 0\"\n"
        "0 40 ARRAY [2]\n1   41 STR [0] \"two\\nlines\"\n");
    pin_log_flist(PIN_ERR_LEVEL_DEBUG, "op input flist", "f", 7, flist.get());
    // The record is the head line, the message line, and then the dump. Cutting off both leaves
    // only the dump.
    const std::string dump = body(logged()).substr(std::string("op input flist\n").size());
    EXPECT_EQ(dump, textOf(flist.get()));
    // The dump is compared with textOf and also parsed back. So a dump copied from the log can be
    // used again as an input text.
    EXPECT_EQ(textOf(flistFrom(dump.c_str()).get()), textOf(flist.get()));
}

TEST_F(LogTest, DumpsOfNullAndEmptyValues) {
    FlistPtr empty = flistFrom("");
    pin_log_flist(PIN_ERR_LEVEL_ERROR, "empty", "f", 1, empty.get());
    pin_log_flist(PIN_ERR_LEVEL_ERROR, "none", "f", 2, nullptr);
    pin_log_poid(PIN_ERR_LEVEL_ERROR, "no poid", "f", 3, nullptr);
    const std::string text = logged();
    // An empty flist is dumped as a comment line. The dump still reads back as an empty flist,
    // since the reader skips comments.
    EXPECT_NE(text.find("\nempty\n# empty flist\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nnone\nnull\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nno poid\nnull\n"), std::string::npos) << text;
}

TEST_F(LogTest, PoidAndErrorBufferDumps) {
    PoidPtr account = poid("0.0.0.1 /account 12345 0");
    pin_log_poid(PIN_ERR_LEVEL_ERROR, "userid", "f", 1, account.get());

    pin_errbuf_t ebuf = clearBuffer();
    pin_errbuf_set_site(&ebuf, "EventFacilitiesDll/FmEvent", 77);
    // The site set just before is printed at the end of the dump, as file and line.
    pin_set_err(&ebuf, PIN_ERRLOC_FM, PIN_ERRCLASS_SYSTEM_DETERMINATE, PIN_ERR_BAD_OPCODE, PIN_FLD_POID, 4,
                1234);
    pin_err_log_ebuf(PIN_ERR_LEVEL_ERROR, "bad opcode", "f", 2, &ebuf);

    const std::string text = logged();
    EXPECT_NE(text.find("\nuserid\n0.0.0.1 /account 12345 0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nbad opcode\nlocation=5 class=1 code=36 field=7/16 rec_id=4 value=1234 "
                        "site=EventFacilitiesDll/FmEvent:77\n"),
              std::string::npos)
        << text;
}

TEST_F(LogTest, SwitchingFilesMovesTheRecords) {
    const std::filesystem::path second = dir.path() / "second.log";
    pin_err_log_msg(PIN_ERR_LEVEL_ERROR, "to the first", "f", 1);
    int32_t err = -1;
    pinlog_path_set(second.c_str(), &err);
    ASSERT_EQ(err, 0);
    pin_err_log_msg(PIN_ERR_LEVEL_ERROR, "to the second", "f", 2);

    // The failed switch leaves the second file in use, so "still the second" must land there.
    pinlog_path_set((dir.path() / "no such folder" / "x.log").c_str(), &err);
    EXPECT_NE(err, 0) << "a file that cannot be opened";
    pin_err_log_msg(PIN_ERR_LEVEL_ERROR, "still the second", "f", 3);

    EXPECT_NE(logged().find("to the first"), std::string::npos);
    EXPECT_EQ(logged().find("to the second"), std::string::npos);
    const std::string secondText = readFile(second);
    EXPECT_EQ(secondText.find("to the first"), std::string::npos);
    EXPECT_NE(secondText.find("to the second"), std::string::npos);
    EXPECT_NE(secondText.find("still the second"), std::string::npos);
}

// logrotate's usual rotation renames the log and leaves the path to a new
// file. The module sets the same path on every request, which keeps the open
// file; the library notices the rename within about a second and opens the
// path again. No record is lost on the way: each is in one of the files.
TEST_F(LogTest, AfterARenameRecordsGoToANewFileAtThePath) {
    pin_err_log_msg(PIN_ERR_LEVEL_ERROR, "record 0", "f", 1);
    const std::filesystem::path moved = dir.path() / "pin.log.1";
    std::filesystem::rename(file, moved);

    int written = 1;
    // The loop writes at most 99 records, 50 ms apart, which is about five seconds, until the
    // library has made a new file at the path. written ends as the number of records sent,
    // including record 0.
    for (; written < 100 && !std::filesystem::exists(file); ++written) {
        int32_t err = -1;
        pinlog_path_set(file.c_str(), &err);
        ASSERT_EQ(err, 0);
        pin_err_log_msg(PIN_ERR_LEVEL_ERROR, ("record " + std::to_string(written)).c_str(), "f", 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(std::filesystem::exists(file)) << "no new file after " << written << " records";
    pin_err_log_msg(PIN_ERR_LEVEL_ERROR, "after the rotation", "f", 1);

    const std::string old = readFile(moved);
    const std::string current = logged();
    for (int r = 0; r < written; ++r) {
        const std::string record = "\nrecord " + std::to_string(r) + "\n";
        // The two "not found" results must differ. So each record is in exactly one file: none
        // lost and none written twice.
        EXPECT_NE(old.find(record) == std::string::npos, current.find(record) == std::string::npos) << record;
    }
    EXPECT_NE(old.find("\nrecord 0\n"), std::string::npos);
    EXPECT_NE(current.find("\nafter the rotation\n"), std::string::npos) << current;
    EXPECT_EQ(old.find("after the rotation"), std::string::npos);
}

// Detail records hold whole requests: a log the library creates is not
// readable by others.
TEST_F(LogTest, ANewLogIsReadableByOwnerAndGroupOnly) {
    pin_err_log_msg(PIN_ERR_LEVEL_ERROR, "one", "f", 1);
    const auto perms = std::filesystem::status(file).permissions();
    // The new file gives others no access and the group no write. The owner still keeps write
    // access.
    EXPECT_EQ(perms & std::filesystem::perms::others_all, std::filesystem::perms::none);
    EXPECT_EQ(perms & std::filesystem::perms::group_write, std::filesystem::perms::none);
    EXPECT_NE(perms & std::filesystem::perms::owner_write, std::filesystem::perms::none);
}

// When the path cannot be opened again after a rename (here a folder took
// its place), records keep going to the renamed file, and the trouble is
// said once on standard error.
TEST_F(LogTest, APathThatCannotBeOpenedAgainKeepsTheRenamedFile) {
    pin_err_log_msg(PIN_ERR_LEVEL_ERROR, "record 0", "f", 1);
    const std::filesystem::path moved = dir.path() / "pin.log.1";
    std::filesystem::rename(file, moved);
    // A folder now sits at the path, so reopening fails with "Is a directory" every time the
    // library tries.
    std::filesystem::create_directory(file);

    ::testing::internal::CaptureStderr();
    // Fifteen records, 100 ms apart, cover about 1.5 seconds. That is long enough for the library
    // to notice the rename and try the path more than once.
    for (int r = 1; r <= 15; ++r) {
        pin_err_log_msg(PIN_ERR_LEVEL_ERROR, ("record " + std::to_string(r)).c_str(), "f", 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    const std::string trouble = "the log file " + file.string() + " cannot be opened again: Is a directory";
    EXPECT_NE(said.find(trouble), std::string::npos) << said;
    // The first and last match being at the same place means the message appears exactly once,
    // even though reopening is tried repeatedly.
    EXPECT_EQ(said.find(trouble), said.rfind(trouble)) << said;
    EXPECT_NE(readFile(moved).find("\nrecord 15\n"), std::string::npos);
}

// A log file that cannot be opened is said once, at level 1 on standard
// error, with its path, the reason and where the records go; setting it
// again (the module does on every request) says nothing more. A FIFO
// without a reader is refused at once, not waited on.
TEST_F(LogTest, AFileThatCannotBeOpenedIsSaidOnce) {
    // A FIFO with no reader and a dangling symlink are the cases where opening fails in a way that
    // is not obvious.
    ASSERT_EQ(mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink(dir.path() / "gone" / "x.log", dir.path() / "dangling");
    const struct {
        std::filesystem::path path;
        const char* reason;
    } cases[] = {
        {dir.path() / "no such folder" / "x.log", "No such file or directory"},
        {dir.path(), "Is a directory"},
        {dir.path() / "dangling", "No such file or directory"},
        {dir.path() / "fifo", "No such device or address"},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        // Three tries per path stand for three requests. The body check below requires exactly one
        // message for all three.
        for (int request = 0; request < 3; ++request) {
            int32_t err = 0;
            pinlog_path_set(c.path.c_str(), &err);
            EXPECT_NE(err, 0) << c.path;
        }
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(
            std::regex_match(said.substr(0, said.find('\n')), std::regex(kStamp + " L1 cmpin/log:[0-9]+")))
            << said;
        EXPECT_EQ(body(said), "the log file " + c.path.string() + " cannot be opened: " + c.reason +
                                  "; records go to the log file " + file.string() + " as before\n")
            << said;
    }
    // After every refused path, records still go to the fixture's file.
    pin_err_log_msg(PIN_ERR_LEVEL_ERROR, "kept", "f", 1);
    EXPECT_NE(logged().find("kept"), std::string::npos);
}

// A file that opens but cannot be written (a full disk) is said once too,
// and its records go to standard error instead of being lost.
TEST_F(LogTest, AFileThatCannotBeWrittenIsSaidOnceAndRecordsGoToStandardError) {
    ::testing::internal::CaptureStderr();
    for (int request = 0; request < 3; ++request) {
        int32_t err = -1;
        // /dev/full opens without error, so err is 0. Only the writes fail, and each record must
        // still reach standard error.
        pinlog_path_set("/dev/full", &err);
        EXPECT_EQ(err, 0);
        pin_err_log_msg(PIN_ERR_LEVEL_ERROR, ("record " + std::to_string(request)).c_str(), "f", 1);
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    const std::string trouble =
        "the log file /dev/full cannot be written: No space left on device; records go "
        "to standard error\n";
    EXPECT_NE(said.find(trouble), std::string::npos) << said;
    EXPECT_EQ(said.find(trouble), said.rfind(trouble)) << said;
    for (const char* record : {"\nrecord 0\n", "\nrecord 1\n", "\nrecord 2\n"}) {
        EXPECT_NE(said.find(record), std::string::npos) << record << said;
    }
}

TEST_F(LogTest, RecordsFromSeveralThreadsDoNotInterleave) {
    constexpr int threads = 4;
    constexpr int records = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        // Each record has three lines, and the middle one is 300 bytes long. A record cut into by
        // another thread would break the line grouping read back below.
        writers.emplace_back([t] {
            const std::string text = "thread " + std::to_string(t) + " first line\n" +
                                     std::string(300, static_cast<char>('a' + t)) + "\nthread " +
                                     std::to_string(t) + " last line\n";
            for (int r = 0; r < records; ++r) {
                pin_err_log_msg(PIN_ERR_LEVEL_ERROR, text.c_str(), "threads", r);
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }

    std::istringstream lines(logged());
    std::string head;
    std::vector<int> seen(threads);
    const std::regex headLine(kStamp + " L1 threads:[0-9]+");
    // The file is read in groups of four lines: the head line, then the record's three lines. Any
    // interleaving would put a line in the wrong slot and fail an assertion.
    while (std::getline(lines, head)) {
        ASSERT_TRUE(std::regex_match(head, headLine)) << head;
        std::string first, middle, last;
        std::getline(lines, first);
        std::getline(lines, middle);
        std::getline(lines, last);
        ASSERT_EQ(first.substr(0, 7), "thread ") << first;
        // A single character is enough for the thread number because there are fewer than ten
        // threads.
        const int t = first[7] - '0';
        ASSERT_TRUE(t >= 0 && t < threads) << first;
        EXPECT_EQ(first, "thread " + std::to_string(t) + " first line");
        EXPECT_EQ(middle, std::string(300, static_cast<char>('a' + t)));
        EXPECT_EQ(last, "thread " + std::to_string(t) + " last line");
        ++seen[static_cast<size_t>(t)];
    }
    // Each thread's record count must be exactly 200. This shows no record was lost or split.
    EXPECT_EQ(seen, std::vector<int>(threads, records));
}

}  // namespace
}  // namespace fmzt::test
