// KeptFile follows a file through every kind of change between two
// refreshes, the ones that leave its size and times as they were included.
#include "infUtilities/kept_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "temp_dir.h"

namespace fmzt {
namespace {

namespace fs = std::filesystem;
using Outcome = KeptFile::Outcome;

// Puts the file's modification time back to what it was, so that only the
// change time (same clock tick, on a coarse clock) could tell the edit.
void restoreModified(const fs::path& file, const struct stat& before) {
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

TEST(KeptFileTest, FollowsTheFileAsItStands) {
    const test::TempDir dir;
    const fs::path file = dir.write("rules.txt", "first text\n");
    struct Case {
        const char* name;
        std::function<void()> change;
        Outcome outcome;
        const char* contents;  // what the kept text is then
    };
    const Case cases[] = {
        {"first read", [] {}, Outcome::kRead, "first text\n"},
        {"nothing changed", [] {}, Outcome::kUnchanged, "first text\n"},
        {"same size, same modification time",
         [&] {
             struct stat before {};
             ASSERT_EQ(stat(file.c_str(), &before), 0);
             dir.write("rules.txt", "other text\n");
             restoreModified(file, before);
         },
         Outcome::kRead, "other text\n"},
        {"touched, same text", [&] { dir.write("rules.txt", "other text\n"); }, Outcome::kUnchanged,
         "other text\n"},
        {"renamed over",
         [&] {
             const fs::path other = dir.write("rules.new", "renamed text\n");
             fs::rename(other, file);
         },
         Outcome::kRead, "renamed text\n"},
        {"truncated", [&] { fs::resize_file(file, 7); }, Outcome::kRead, "renamed"},
        {"removed", [&] { fs::remove(file); }, Outcome::kUnreadable, ""},
        {"restored", [&] { dir.write("rules.txt", "renamed"); }, Outcome::kRead, "renamed"},
    };
    KeptFile kept;
    for (const Case& c : cases) {
        c.change();
        EXPECT_EQ(kept.refresh(file.string()), c.outcome) << c.name;
        EXPECT_EQ(kept.contents(), c.contents) << c.name;
    }
}

}  // namespace
}  // namespace fmzt
