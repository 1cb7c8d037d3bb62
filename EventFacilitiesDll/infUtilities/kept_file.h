// A text file kept in memory and read again only when it changed, so that
// a request that finds its files as they were costs one open and one
// fstat per file.
//
// A file counts as unchanged when its identity is the one kept: the path
// it was opened by, its device and inode (a file renamed over it is
// another file), its size, and its modification and change times to the
// nanosecond. A file whose times lie within kRacyWindow of the moment it
// was read is read again anyway, as git does for racily clean entries: an
// edit in the same clock tick as the read would leave every part of the
// identity as it was.
#pragma once

#include <sys/stat.h>

#include <ctime>
#include <optional>
#include <string>

namespace fmzt {

struct FileIdentity {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
};

bool operator==(const FileIdentity& a, const FileIdentity& b);

class KeptFile {
public:
    static constexpr long kRacyWindowNanos = 1'000'000'000;

    enum class Outcome {
        kRead,        // contents() holds the file as it stands now, new text
        kUnchanged,   // contents() still holds the file as it stands (read
                      // again or not, the text is the one kept)
        kUnreadable,  // the file cannot be opened (or stat'ed); nothing is kept
    };

    // Opens the file and reads it if it is not the one kept. A read error
    // in the middle of the file counts as its end: what was read stays.
    Outcome refresh(const std::string& path);

    const std::string& contents() const { return contents_; }

private:
    std::optional<FileIdentity> identity_;
    timespec readAt_{};
    std::string contents_;
};

}  // namespace fmzt
