// A text file kept in memory and read again only when it changed, so that
// a request that finds its files as they were costs one open and one
// fstat per file. Files are opened and read by readTextFile, with its
// rules (regular files only, never waiting, a size cap).
//
// A file counts as unchanged when it is reached by the same path and its
// identity (FileIdentity: device and inode, so a file renamed over it is
// another file; size; modification and change times to the nanosecond) is
// the one kept. A file whose times lie within kRacyWindowNanos of the
// moment it was read is read again anyway, as git does for racily clean
// entries: an edit in the same clock tick as the read would leave every
// part of the identity as it was.
#pragma once

#include <ctime>
#include <optional>
#include <string>

#include "infUtilities/text_file.h"

namespace fmzt {

class KeptFile {
public:
    static constexpr long long kRacyWindowNanos = 1'000'000'000;

    enum class Outcome {
        kRead,        // contents() holds the file as it stands now, a new text
        kUnchanged,   // contents() still holds the file as it stands (read
                      // again or not, the path and text are the ones kept)
        kUnreadable,  // the file cannot be read (reason()); nothing is kept
    };

    Outcome refresh(const std::string& path);

    const std::string& contents() const { return contents_; }
    // Why the last refresh could not read the file; empty when it could.
    const std::string& reason() const { return reason_; }

private:
    std::string path_;
    std::optional<FileIdentity> identity_;
    timespec readAt_{};
    std::string contents_;
    std::string reason_;
};

}  // namespace fmzt
