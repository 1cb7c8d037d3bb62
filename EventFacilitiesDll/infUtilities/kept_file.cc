#include "infUtilities/kept_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace fmzt {

namespace {

long long nanos(const timespec& t) {
    return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}

bool sameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

FileIdentity identityOf(const std::string& path, const struct stat& st) {
    return {path, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// Whether the file may have changed since it was read without changing its
// identity: its last change lies too close to the read.
bool isRacilyClean(const FileIdentity& identity, const timespec& readAt) {
    const long long lastChange = std::max(nanos(identity.modified), nanos(identity.changed));
    return nanos(readAt) - lastChange < KeptFile::kRacyWindowNanos;
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

void readAll(int fd, std::string& out) {
    out.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace

bool operator==(const FileIdentity& a, const FileIdentity& b) {
    return a.path == b.path && a.device == b.device && a.inode == b.inode && a.size == b.size &&
           sameTime(a.modified, b.modified) && sameTime(a.changed, b.changed);
}

KeptFile::Outcome KeptFile::refresh(const std::string& path) {
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0) {
        identity_.reset();
        contents_.clear();
        return Outcome::kUnreadable;
    }
    FileIdentity identity = identityOf(path, st);
    if (identity_ && *identity_ == identity && !isRacilyClean(identity, readAt_)) {
        return Outcome::kUnchanged;
    }
    // The moment is taken before the read: an edit during the read gives
    // times at or after it, which keeps the file racily clean.
    clock_gettime(CLOCK_REALTIME, &readAt_);
    std::string contents;
    readAll(file.get(), contents);
    const bool same = identity_.has_value() && contents == contents_;
    identity_ = std::move(identity);
    if (same) {
        return Outcome::kUnchanged;
    }
    contents_ = std::move(contents);
    return Outcome::kRead;
}

}  // namespace fmzt
