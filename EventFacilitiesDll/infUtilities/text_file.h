// The one way the module and its tools read zenTavo.cnf and event_code.txt:
// only a regular file, opened without blocking, and no larger than
// kMaxTextFileBytes. A FIFO, a device or a directory in their place would
// block the request (and every later one, behind the pipeline lock) or be
// read without end; each is refused with a reason instead.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

namespace fmzt {

// 16 MiB: far beyond any configuration or rule table the module can use
// (64 rows of lines of at most 2047 characters, plus comments).
inline constexpr std::size_t kMaxTextFileBytes = std::size_t{16} << 20;

// What stat says of the file that was read: the same identity means the
// same contents, unless the file is rewritten within a timestamp's grain.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    bool operator==(const FileIdentity& other) const;
};

struct TextFile {
    // kUnchanged only when asked to read unless the identity is a known one.
    enum class State { kRead, kUnchanged, kMissing, kNotRegular, kUnreadable, kTooLarge };

    State state = State::kMissing;
    // Why the file was not read, e.g. "No such file or directory" or "is a
    // directory"; empty when it was.
    std::string reason;
    std::string contents;   // the whole file when read
    FileIdentity identity;  // valid when read

    bool read() const { return state == State::kRead; }
};

// Opens and closes the file without reading it: kRead when reading it
// would be allowed.
TextFile probeTextFile(const std::string& path);

// Reads the whole file, or says why not. Never blocks on opening. With
// `known`, a file whose identity is *known is not read: kUnchanged, with
// its identity and no contents.
TextFile readTextFile(const std::string& path, const FileIdentity* known = nullptr);

}  // namespace fmzt
