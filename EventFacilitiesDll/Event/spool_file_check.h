// The spool file must be the host user's own: events carry business data,
// and whatever the file holds is replayed into the event database. So the
// spool is used only when
//   - the path names a regular file, not a symbolic link (nor anything
//     else), owned by the process's user, with mode 0600; and
//   - its folder cannot be written into by other users (write bits for
//     group or others, or a folder owned by another user than this one or
//     root), unless the folder has the sticky bit, which keeps others from
//     replacing or removing our file.
// Anything else is refused; the caller then leaves the file alone, neither
// reading nor writing it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

namespace fmzt {

// Why the folder (as fstat or stat saw it) may not hold a spool, or nullopt.
std::optional<std::string> spoolFolderRefusal(const std::string& folder, const struct stat& info, uid_t user);
// Why the file (as lstat or fstat saw it) is not a spool this user may use.
std::optional<std::string> spoolFileRefusal(const struct stat& info, uid_t user);

// The folder part of a path ("." when it has none).
std::string folderOf(const std::string& path);

// Judges the path as it stands, without opening anything: the folder, and
// the file when there is one. Cheap enough for every request. A folder
// that is missing or cannot be looked at is no refusal: writing will fail
// and say why.
std::optional<std::string> spoolPathRefusal(const std::string& path);

// The file at path, opened for reading and writing without following a
// link and judged on the opened descriptor, so that what was judged is what
// is used. With create, a missing file is made with mode 0600.
struct OpenedSpoolFile {
    OpenedSpoolFile() = default;
    OpenedSpoolFile(OpenedSpoolFile&& other) noexcept;
    OpenedSpoolFile& operator=(OpenedSpoolFile&&) = delete;
    ~OpenedSpoolFile();  // closes fd

    int fd = -1;           // open on success
    bool missing = false;  // no file and create was false
    bool refused = false;  // error says why the file may not be used
    std::string error;
    struct stat info {};
};
OpenedSpoolFile openSpoolFile(const std::string& path, bool create);

}  // namespace fmzt
