// A process's counters in its file, and a folder read as a whole: live
// processes, exited and killed ones, forked children, folding.
#include "Stats/stats_folder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "Stats/process_stats.h"
#include "Stats/stats_file.h"
#include "temp_dir.h"

namespace fmzt::stats {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// Runs body in a child process, which then ends by the signal, or exits.
void inChild(const std::function<void()>& body, int signal = 0) {
    // The child ends with _exit rather than by returning into gtest. This keeps it from running
    // the rest of the test program or the parent's exit handlers a second time.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        body();
        if (signal != 0) {
            // The child signals itself; with SIGKILL it dies with no cleanup at all, like a
            // process that was killed.
            raise(signal);
        }
        _exit(0);
    }
    int status = 0;
    // The wait targets this one child. Its status then shows whether it died by the expected
    // signal or exited with 0.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (signal != 0) {
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    } else {
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

std::set<std::string> filesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Reads one counter of one data source, giving 0 when that source is absent from the reading.
uint64_t counted(const FolderReading& reading, const std::string& dataSource, Counter counter) {
    const auto found = reading.totals.find(dataSource);
    return found == reading.totals.end() ? 0 : found->second[counter];
}

class ProcessStatsTest : public ::testing::Test {
protected:
    // Turns stats off after each test, so counting in one test cannot carry into another test's
    // folder.
    ~ProcessStatsTest() override { useFolder(std::nullopt, ""); }
    std::string folder() const { return (dir_.path() / "stats").string(); }
    TempDir dir_;
};

TEST_F(ProcessStatsTest, CountsOfLiveExitedKilledAndForkedProcessesAllAddUp) {
    useFolder(folder(), "db");
    // First of the parent's two counts that make up the 12 below.
    count(Counter::kRequestNoRule);
    // A child counts only in a file of its own, even before it names the
    // folder again.
    inChild([&] {
        // The expected 12 is 1 + 10 + 1, so these 1000 appear in no total.
        count(Counter::kRequestNoRule, 1000);
        useFolder(folder(), "db");
        count(Counter::kRequestNoRule, 10);
    });
    inChild(
        [&] {
            useFolder(folder(), "db");
            // The killed child's counts still arrive: the 5 events and the spooled event are in
            // the totals below.
            count(Counter::kRequestEvent, 5);
            countEvent(EventOutcome::kSpooled);
        },
        SIGKILL);
    count(Counter::kRequestNoRule);

    const FolderReading reading = readStatsFolder(folder());
    EXPECT_EQ(reading.problems, std::vector<std::string>{});
    EXPECT_EQ(counted(reading, "db", Counter::kRequestNoRule), 12U);
    EXPECT_EQ(counted(reading, "db", Counter::kRequestEvent), 5U);
    EXPECT_EQ(counted(reading, "db", Counter::kEventSpooled), 1U);
    // Only this process is alive now; both children have ended.
    EXPECT_EQ(reading.liveProcesses, 1);
    // The children's files are folded away (a process that starts counting
    // folds too); this process's file stays.
    EXPECT_EQ(filesIn(folder()).size(), 3U) << ::testing::PrintToString(filesIn(folder()));
    EXPECT_TRUE(filesIn(folder()).contains(kFoldedFileName));

    // Reading again changes nothing; counting on adds on.
    count(Counter::kRequestNoRule);
    // 13 is 12 + 1. A second read neither counts the folded files twice nor loses this process's
    // live counts.
    EXPECT_EQ(counted(readStatsFolder(folder()), "db", Counter::kRequestNoRule), 13U);
}

TEST_F(ProcessStatsTest, DataSourcesAreCountedApart) {
    useFolder(folder(), "first");
    count(Counter::kEventRecorded);
    // Naming the folder again with another data source only sends later counts elsewhere; "first"
    // keeps its 1.
    useFolder(folder(), "second");
    count(Counter::kEventRecorded, 2);
    // SQLSTATE "08S01" is counted under its two-character class "08", and the empty code under
    // kNoErrorClass.
    countDatabaseError("08S01");
    countDatabaseError("");
    // 300 µs appears in sumNs as 300'000 ns.
    observe(Histogram::kStore, std::chrono::microseconds(300));
    const FolderReading reading = readStatsFolder(folder());
    EXPECT_EQ(counted(reading, "first", Counter::kEventRecorded), 1U);
    EXPECT_EQ(counted(reading, "second", Counter::kEventRecorded), 2U);
    const DataSourceTotals& second = reading.totals.at("second");
    EXPECT_EQ(second.errorsByClass, (std::map<std::string, uint64_t>{{"08", 1}, {kNoErrorClass, 1}}));
    EXPECT_EQ(second[Histogram::kStore].count(), 1U);
    EXPECT_EQ(second[Histogram::kStore].sumNs, 300'000U);
}

TEST_F(ProcessStatsTest, WithStatsOffNothingIsWritten) {
    useFolder(std::nullopt, "db");
    count(Counter::kRequestNoRule);
    EXPECT_FALSE(fs::exists(folder()));
    const FolderReading reading = readStatsFolder(folder());
    EXPECT_TRUE(reading.totals.empty());
    ASSERT_EQ(reading.problems.size(), 1U);
    // A missing folder gives empty totals and exactly one problem naming the unreadable folder.
    EXPECT_NE(reading.problems[0].find("cannot read the folder"), std::string::npos) << reading.problems[0];
}

TEST_F(ProcessStatsTest, AFolderThatCannotBeMadeCostsTheRequestNothing) {
    // A path below a plain file cannot be made into a folder, so this useFolder cannot write
    // anywhere.
    const std::string blocked = dir_.write("plain-file", "x").string() + "/stats";
    useFolder(blocked, "db");
    // This count is dropped, not held back: once the good folder is in use, only the kRequestEvent
    // count shows up.
    count(Counter::kRequestNoRule);
    useFolder(folder(), "db");
    count(Counter::kRequestEvent);
    const FolderReading reading = readStatsFolder(folder());
    EXPECT_EQ(counted(reading, "db", Counter::kRequestNoRule), 0U);
    EXPECT_EQ(counted(reading, "db", Counter::kRequestEvent), 1U);
}

TEST_F(ProcessStatsTest, ManyExitedProcessesFoldIntoOneFile) {
    // With N = 2·kMaxFoldedFiles + 5 children alternating by i, the even indexes 0, 2, …, N−1
    // number kMaxFoldedFiles + 3 and the odd ones kMaxFoldedFiles + 2.
    for (int i = 0; i < 2 * static_cast<int>(kMaxFoldedFiles) + 5; ++i) {
        inChild([&] {
            useFolder(folder(), i % 2 == 0 ? "even" : "odd");
            count(Counter::kEventMerged);
        });
    }
    const FolderReading reading = readStatsFolder(folder());
    EXPECT_EQ(counted(reading, "even", Counter::kEventMerged), kMaxFoldedFiles + 3);
    EXPECT_EQ(counted(reading, "odd", Counter::kEventMerged), kMaxFoldedFiles + 2);
    // No per-process file survives, however many children exited; only the folded file and the
    // fold lock remain.
    EXPECT_EQ(filesIn(folder()), (std::set<std::string>{kFoldedFileName, kFoldLockName}));
}

TEST_F(ProcessStatsTest, AFoldCutShortBeforeRemovingAFileCountsItOnce) {
    inChild([&] {
        useFolder(folder(), "db");
        count(Counter::kEventLost, 3);
    });
    // Keep a copy of the exited file, as a fold stopped between putting
    // the folded file in place and removing the files it took in leaves it.
    std::string exited;
    for (const std::string& name : filesIn(folder())) {
        // Per-process files are picked out by a leading "p", the same pattern the stray
        // "p1-stray.stats" imitates below.
        if (name.starts_with("p")) {
            exited = name;
        }
    }
    ASSERT_FALSE(exited.empty());
    // The copy must be taken before reading, because the read folds this file and removes it.
    fs::copy_file(fs::path(folder()) / exited, dir_.path() / "copy");
    EXPECT_EQ(counted(readStatsFolder(folder()), "db", Counter::kEventLost), 3U);
    // Putting the copy back recreates the folder as a fold would leave it if it stopped before
    // removing its inputs.
    fs::copy_file(dir_.path() / "copy", fs::path(folder()) / exited);
    const FolderReading again = readStatsFolder(folder());
    EXPECT_EQ(counted(again, "db", Counter::kEventLost), 3U);
    // The restored file is folded again, yet the total stays 3, not 6.
    EXPECT_EQ(again.folded, 1);
    EXPECT_FALSE(fs::exists(fs::path(folder()) / exited));
}

TEST_F(ProcessStatsTest, AFileThatIsNoStatsFileIsNamedAndLeftAlone) {
    useFolder(folder(), "db");
    count(Counter::kRequestNoRule);
    // The name looks like a process file, but the content is not a stats file.
    const fs::path stray = fs::path(folder()) / "p1-stray.stats";
    std::FILE* f = std::fopen(stray.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("not counters", f);
    std::fclose(f);
    const FolderReading reading = readStatsFolder(folder());
    EXPECT_EQ(counted(reading, "db", Counter::kRequestNoRule), 1U);
    ASSERT_EQ(reading.problems.size(), 1U);
    // The problem gives the full path followed by layoutProblem's text for a too-short file.
    EXPECT_EQ(reading.problems[0], stray.string() + " is shorter than a stats file's header");
    // The stray file is neither removed nor folded away.
    EXPECT_TRUE(fs::exists(stray));
}

}  // namespace
}  // namespace fmzt::stats
