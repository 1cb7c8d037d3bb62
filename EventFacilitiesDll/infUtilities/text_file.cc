/*
 * Opens a path without blocking, checks the open descriptor with fstat, and returns a TextFile
 * that holds either the whole file or a state and reason saying why it was not read. probeTextFile
 * and readTextFile share the same open and check. readTextFile then stops at kUnchanged when the
 * identity matches a known one; otherwise it reads in 64 KiB blocks until end of file. Every
 * failure builds a fresh TextFile through refused, so its contents are empty. FileDescriptor
 * closes the descriptor on each return path.
 */
#include "infUtilities/text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fmzt {

namespace {

// Closes the descriptor it owns.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    // Negative descriptors are skipped, so the -1 of a failed open can be wrapped and returned
    // through without closing anything.
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }

private:
    int fd_;
};

TextFile refused(TextFile::State state, std::string reason) {
    TextFile out;
    out.state = state;
    out.reason = std::move(reason);
    return out;
}

TextFile failedCall(int error) {
    // ENOENT and ENOTDIR (a path component that is not a directory) count as kMissing; any other
    // error, such as EACCES, is kUnreadable, with the strerror text as the reason.
    return refused(
        error == ENOENT || error == ENOTDIR ? TextFile::State::kMissing : TextFile::State::kUnreadable,
        std::strerror(error));
}

std::string tooLarge() {
    return "is larger than " + std::to_string(kMaxTextFileBytes) + " bytes";
}

// Checks the open file; kRead with its identity when it may be read.
TextFile checkOpened(int fd) {
    // The checks use fstat on the opened descriptor, so they describe the file that will be read,
    // not whatever the path names afterwards.
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return failedCall(errno);
    }
    // Directories are tested first to give a more specific reason than the general non-regular
    // refusal below.
    if (S_ISDIR(info.st_mode)) {
        return refused(TextFile::State::kNotRegular, "is a directory");
    }
    if (!S_ISREG(info.st_mode)) {
        return refused(TextFile::State::kNotRegular, "is not a regular file");
    }
    // A size equal to kMaxTextFileBytes is still accepted; one byte more is refused.
    if (static_cast<std::size_t>(info.st_size) > kMaxTextFileBytes) {
        return refused(TextFile::State::kTooLarge, tooLarge());
    }
    TextFile out;
    out.state = TextFile::State::kRead;
    // The identity is taken before reading, so it reflects the size and times at open, not what
    // the read loop later sees.
    out.identity = {info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
    return out;
}

// O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
int openForReading(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

}  // namespace

bool FileIdentity::operator==(const FileIdentity& other) const {
    const auto same = [](const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    return device == other.device && inode == other.inode && size == other.size &&
           same(modified, other.modified) && same(changed, other.changed);
}

TextFile probeTextFile(const std::string& path) {
    const FileDescriptor file(openForReading(path));
    if (file.get() < 0) {
        return failedCall(errno);
    }
    return checkOpened(file.get());
}

TextFile readTextFile(const std::string& path, const FileIdentity* known) {
    const FileDescriptor file(openForReading(path));
    if (file.get() < 0) {
        return failedCall(errno);
    }
    TextFile out = checkOpened(file.get());
    if (!out.read()) {
        return out;
    }
    if (known != nullptr && out.identity == *known) {
        // kUnchanged keeps the identity just taken but leaves contents empty.
        out.state = TextFile::State::kUnchanged;
        return out;
    }
    // The file may grow while it is read: no more than the cap is taken.
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        // A read interrupted by a signal is retried rather than treated as a failure.
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return failedCall(errno);
        }
        if (count == 0) {
            return out;
        }
        // The whole file is refused, discarding what was read, as soon as the total would pass the
        // cap. For example, 16 MiB minus 10 bytes already read plus a 65536-byte block is refused.
        if (out.contents.size() + static_cast<std::size_t>(count) > kMaxTextFileBytes) {
            return refused(TextFile::State::kTooLarge, tooLarge());
        }
        out.contents.append(buffer, static_cast<std::size_t>(count));
    }
}

}  // namespace fmzt
