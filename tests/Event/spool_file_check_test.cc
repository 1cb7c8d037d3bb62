// Spool paths that are not the host user's own: each is refused with the
// reason, and the file there is neither read, written nor moved aside.
// The tests run as root, so "another user" is a file chowned to another uid.
#include "Event/spool_file_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "Event/event_spool.h"
#include "temp_dir.h"

namespace fmzt::test {
namespace {

namespace fs = std::filesystem;

// The expected reasons below quote this uid as "uid 65534", so changing it means changing those
// texts too.
constexpr uid_t kOtherUid = 65534;

// Every field is filled in. The same event is used to build spools and to try adding through a
// refused path, so only add's result and refused() tell the two apart.
SpooledEvent forgedEvent() {
    SpooledEvent e;
    e.dataSource = "any";
    e.objName = "Forged";
    e.objKey = "0.0.0.1 /account 666";
    e.objVerb = "Create";
    e.priority = "1";
    e.comment = "put there by another user";
    e.changeTime = 1700000000;
    return e;
}

// A real spool holding one event, as another user could have prepared it.
void makeSpool(const fs::path& path) {
    EventSpool spool(path.string());
    ASSERT_TRUE(spool.add(forgedEvent())) << spool.lastError();
}

// Sorted so the before/after comparison does not depend on iteration order. It lists only the
// folder's direct entries and does not go into subdirectories.
std::vector<fs::path> entriesOf(const fs::path& dir) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(dir)) {
        found.push_back(entry.path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Each case starts from a fresh 0700 folder, so only the one thing the case prepares is wrong. Its
// reason is matched as a substring of both spoolPathRefusal's text and the spool's lastError.
TEST(SpoolFileCheckTest, PathsNotTheUsersOwnAreRefusedAndLeftAlone) {
    struct Case {
        const char* name;
        // Prepares the spool path in the folder; returns the path.
        std::function<fs::path(const fs::path& folder)> make;
        const char* reason;
    };
    const Case cases[] = {
        {"file of another user",
         [](const fs::path& folder) {
             const fs::path p = folder / "s.spool";
             makeSpool(p);
             // chown needs root. If it fails, the EXPECT records it and the case goes on to the
             // refusal checks.
             EXPECT_EQ(chown(p.c_str(), kOtherUid, kOtherUid), 0);
             return p;
         },
         "is owned by uid 65534"},
        {"file readable and writable by all",
         [](const fs::path& folder) {
             const fs::path p = folder / "s.spool";
             makeSpool(p);
             // The mode is loosened after makeSpool, because the spool creates its file 0600 (the
             // next test checks this) and only an exact 0600 passes.
             fs::permissions(p, fs::perms(0666));
             return p;
         },
         "has mode 0666 where 0600 is required"},
        {"file readable by its group",
         [](const fs::path& folder) {
             const fs::path p = folder / "s.spool";
             makeSpool(p);
             fs::permissions(p, fs::perms(0640));
             return p;
         },
         "has mode 0640"},
        {"symbolic link to a spool",
         [](const fs::path& folder) {
             makeSpool(folder / "target.spool");
             fs::create_symlink(folder / "target.spool", folder / "s.spool");
             return folder / "s.spool";
         },
         "is a symbolic link"},
        {"symbolic link to nowhere",
         [](const fs::path& folder) {
             // The link's target does not exist. A spool that followed the link would create
             // "made-through-the-link", which the entry comparison would then show.
             fs::create_symlink(folder / "made-through-the-link", folder / "s.spool");
             return folder / "s.spool";
         },
         "is a symbolic link"},
        {"directory",
         [](const fs::path& folder) {
             fs::create_directory(folder / "s.spool");
             return folder / "s.spool";
         },
         "is not a regular file"},
        {"named pipe",
         [](const fs::path& folder) {
             EXPECT_EQ(mkfifo((folder / "s.spool").c_str(), 0600), 0);
             return folder / "s.spool";
         },
         "is not a regular file"},
        {"folder writable by all",
         [](const fs::path& folder) {
             makeSpool(folder / "s.spool");
             // The folder is loosened only after the spool is written, so the file itself is in
             // order and only the folder can cause the refusal.
             fs::permissions(folder, fs::perms(0777));
             return folder / "s.spool";
         },
         "that other users can write into (mode 0777"},
        {"folder writable by its group",
         [](const fs::path& folder) {
             // No spool file is made here: the folder is checked even when the file does not yet
             // exist.
             fs::permissions(folder, fs::perms(0770));
             return folder / "s.spool";
         },
         "that other users can write into (mode 0770"},
        {"folder of another user",
         [](const fs::path& folder) {
             makeSpool(folder / "s.spool");
             // Only the folder changes owner; the spool inside stays root's own file with mode
             // 0600.
             EXPECT_EQ(chown(folder.c_str(), kOtherUid, kOtherUid), 0);
             return folder / "s.spool";
         },
         "owner uid 65534"},
    };
    for (const Case& c : cases) {
        const TempDir dir;
        const fs::path folder = dir.path() / "spools";
        fs::create_directory(folder);
        // Set explicitly so the umask cannot leave the folder group-writable and trip the folder
        // check in cases that do not mean to.
        fs::permissions(folder, fs::perms(0700));
        const fs::path path = c.make(folder);
        const std::vector<fs::path> before = entriesOf(folder);
        // is_regular_file follows links, so for the linked spool this reads the target. The
        // comparison at the end uses symlink_status and is skipped for links.
        const std::string bytes = fs::is_regular_file(path) ? readFile(path) : "";

        const std::optional<std::string> why = spoolPathRefusal(path.string());
        ASSERT_TRUE(why.has_value()) << c.name;
        EXPECT_NE(why->find(path.string()), std::string::npos) << c.name << ": " << *why;
        EXPECT_NE(why->find(c.reason), std::string::npos) << c.name << ": " << *why;

        EventSpool spool(path.string());
        EXPECT_FALSE(spool.add(forgedEvent())) << c.name;
        EXPECT_TRUE(spool.refused()) << c.name << ": " << spool.lastError();
        EXPECT_NE(spool.lastError().find(c.reason), std::string::npos) << c.name << ": " << spool.lastError();
        // symlink_status counts a dangling link as existing. Only the group-writable folder case,
        // where nothing is at the path, skips the read check.
        if (fs::exists(fs::symlink_status(path))) {
            EXPECT_FALSE(spool.oldest(std::nullopt, 10).has_value()) << c.name << ": nothing is read";
        }
        // The replay claim must fail outright rather than move the refused file aside.
        EXPECT_EQ(spool.claimReplay(std::chrono::seconds(60)), EventSpool::Claim::kFailed) << c.name;

        // Catches any file made, renamed or deleted in the folder, including one created through a
        // link.
        EXPECT_EQ(entriesOf(folder), before) << c.name << ": nothing made, moved or removed";
        if (fs::is_regular_file(fs::symlink_status(path))) {
            EXPECT_EQ(readFile(path), bytes) << c.name << ": nothing written";
        }
    }
}

TEST(SpoolFileCheckTest, TheUsersOwnFileInAStickyOrPrivateFolderIsUsed) {
    struct Case {
        const char* name;
        fs::perms folderMode;
    };
    const Case cases[] = {
        {"private folder", fs::perms(0700)},
        {"folder readable by all", fs::perms(0755)},
        {"sticky folder writable by all, as /tmp", fs::perms(01777)},
    };
    for (const Case& c : cases) {
        const TempDir dir;
        const fs::path folder = dir.path() / "spools";
        fs::create_directory(folder);
        fs::permissions(folder, c.folderMode);
        const fs::path path = folder / "s.spool";
        // A umask of 0277 would create a file with mode 0400, so the 0600 checked below shows the
        // spool sets its mode itself.
        const mode_t umaskBefore = umask(0277);
        EventSpool spool(path.string());
        const bool added = spool.add(forgedEvent());
        // Restored before the ASSERT, so a failing case does not leave the process umask changed
        // for the cases after it.
        umask(umaskBefore);
        ASSERT_TRUE(added) << c.name << ": " << spool.lastError();
        EXPECT_FALSE(spoolPathRefusal(path.string()).has_value()) << c.name;
        EXPECT_EQ(fs::status(path).permissions(), fs::perms(0600)) << c.name << ": whatever the umask";
        EXPECT_EQ(spool.oldest(std::nullopt, 10)->size(), 1U) << c.name;
    }
}

// After add has opened the spool, the file is renamed away and a link to another valid spool is
// put at the path. The next read must notice the link and refuse rather than read through it.
TEST(SpoolFileCheckTest, ALinkPutInPlaceOfAnOpenSpoolIsRefused) {
    const TempDir dir;
    const fs::path path = dir.path() / "s.spool";
    EventSpool spool(path.string());
    ASSERT_TRUE(spool.add(forgedEvent()));
    makeSpool(dir.path() / "elsewhere.spool");
    fs::rename(path, dir.path() / "moved.spool");
    fs::create_symlink(dir.path() / "elsewhere.spool", path);
    EXPECT_FALSE(spool.oldest(std::nullopt, 10).has_value());
    EXPECT_TRUE(spool.refused()) << spool.lastError();
}

}  // namespace
}  // namespace fmzt::test
