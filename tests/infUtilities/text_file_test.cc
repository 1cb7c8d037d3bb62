/*
 * Tests readTextFile and probeTextFile. Both sort a path into read, missing, not regular or too
 * large, and give a reason text for each case except read. The test also covers the identity kept
 * by readTextFile: two reads of an unchanged file give equal identities, and a different file
 * renamed over the same path gives a different one.
 */
#include "infUtilities/text_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "temp_dir.h"

namespace fmzt {
namespace {

namespace fs = std::filesystem;

// Every kind of path the module may meet where it expects one of its text
// files: only a regular file within the limit is read, and nothing waits.
TEST(TextFileTest, ReadsOnlyRegularFilesWithinTheLimit) {
    const test::TempDir dir;
    dir.write("regular.txt", "a = 1\n");
    dir.write("empty.txt", "");
    fs::create_directory(dir.path() / "folder");
    // Opening a FIFO for reading blocks until a writer opens it, so this case would hang if the
    // FIFO were opened that way.
    ASSERT_EQ(mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    // Symbolic links are followed. A link to /dev/zero finds a character device, which is not
    // regular. A link to regular.txt reads its 6 bytes, and a dangling link is reported like a
    // missing file.
    fs::create_symlink("/dev/zero", dir.path() / "zero");
    fs::create_symlink(dir.path() / "regular.txt", dir.path() / "link.txt");
    fs::create_symlink(dir.path() / "gone.txt", dir.path() / "dangling");
    // Sparse: as large as it claims without filling the disk.
    { std::ofstream large(dir.path() / "large.txt"); }
    // This file is one byte over the limit, while at-limit.txt holds exactly kMaxTextFileBytes and
    // is still read, so the limit is inclusive.
    fs::resize_file(dir.path() / "large.txt", kMaxTextFileBytes + 1);
    dir.write("at-limit.txt", std::string(kMaxTextFileBytes, 'x'));

    using State = TextFile::State;
    const struct {
        const char* name;
        State state;
        const char* reason;
        // Only the read state carries contents. "a = 1\n" is 6 bytes.
        std::size_t size;  // of the contents read
    } cases[] = {
        {"regular.txt", State::kRead, "", 6},
        {"empty.txt", State::kRead, "", 0},
        {"link.txt", State::kRead, "", 6},
        {"at-limit.txt", State::kRead, "", kMaxTextFileBytes},
        {"missing.txt", State::kMissing, "No such file or directory", 0},
        {"dangling", State::kMissing, "No such file or directory", 0},
        {"folder", State::kNotRegular, "is a directory", 0},
        {"fifo", State::kNotRegular, "is not a regular file", 0},
        {"zero", State::kNotRegular, "is not a regular file", 0},
        {"large.txt", State::kTooLarge, "is larger than 16777216 bytes", 0},
    };
    for (const auto& c : cases) {
        const std::string path = (dir.path() / c.name).string();
        const TextFile read = readTextFile(path);
        EXPECT_EQ(read.state, c.state) << c.name;
        EXPECT_EQ(read.reason, c.reason) << c.name;
        EXPECT_EQ(read.contents.size(), c.size) << c.name;
        // The probe must reach the same state as the read for every path.
        EXPECT_EQ(probeTextFile(path).state, c.state) << c.name;
    }
}

TEST(TextFileTest, IdentityChangesWithTheFile) {
    const test::TempDir dir;
    const std::string path = dir.write("rules.txt", "one\n").string();
    const TextFile first = readTextFile(path);
    EXPECT_TRUE(first.identity == readTextFile(path).identity);
    dir.write("other.txt", "two\n");
    // Renaming puts a different file under the unchanged path, so a check that compared only the
    // path would miss the change.
    fs::rename(dir.path() / "other.txt", path);
    EXPECT_FALSE(first.identity == readTextFile(path).identity) << "renamed over";
}

}  // namespace
}  // namespace fmzt
