/*
 * Judges a spool path and opens the spool file, refusing it unless file and folder pass the rules
 * stated in the header. spoolFolderRefusal and spoolFileRefusal hold the rules as checks on a
 * struct stat; spoolPathRefusal feeds them stat and lstat results without opening anything, while
 * openSpoolFile opens the folder first, opens the file relative to that folder descriptor without
 * following links, and judges the descriptors themselves. Descriptor closes on every early return,
 * and the file's descriptor passes to OpenedSpoolFile, which closes it on destruction.
 */
#include "Event/spool_file_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace fmzt {
namespace {

// Keeps permission, setuid, setgid and sticky bits in four octal digits, e.g. mode 0100644 gives
// "0644"; at most "7777" plus the terminator fits in 8 bytes.
std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// "a/b/c" gives "c"; a path with no slash is its own base.
std::string baseOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Closes the descriptor when it goes, unless released.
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
    // Hands the descriptor over and stops the destructor from closing it.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// refused is set only when a rule rejected the file; failedFile leaves it false for errors of the
// system calls.
OpenedSpoolFile refusedFile(const std::string& path, const std::string& why) {
    OpenedSpoolFile result;
    result.refused = true;
    result.error = path + " " + why;
    return result;
}

OpenedSpoolFile failedFile(const std::string& error) {
    OpenedSpoolFile result;
    result.error = error;
    return result;
}

}  // namespace

// The moved-from fd becomes -1, so only one of the two objects closes the descriptor.
OpenedSpoolFile::OpenedSpoolFile(OpenedSpoolFile&& other) noexcept
    : fd(other.fd),
      missing(other.missing),
      refused(other.refused),
      error(std::move(other.error)),
      info(other.info) {
    other.fd = -1;
}

OpenedSpoolFile::~OpenedSpoolFile() {
    if (fd >= 0) {
        ::close(fd);
    }
}

std::optional<std::string> spoolFolderRefusal(const std::string& folder, const struct stat& info,
                                              uid_t user) {
    // The sticky bit accepts the folder whatever else its mode says, as for a mode of 1777.
    if ((info.st_mode & S_ISVTX) != 0) {
        return std::nullopt;
    }
    const bool othersWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    // Example: a folder of mode 0755 owned by uid 1001, seen by user 1000, is foreign and refused;
    // the same folder owned by root is accepted.
    const bool foreignOwner = info.st_uid != user && info.st_uid != 0 && (info.st_mode & S_IWUSR) != 0;
    if (!othersWrite && !foreignOwner) {
        return std::nullopt;
    }
    return "lies in the folder " + folder + " that other users can write into (mode " + octal(info.st_mode) +
           ", owner uid " + std::to_string(info.st_uid) + ", no sticky bit)";
}

std::optional<std::string> spoolFileRefusal(const struct stat& info, uid_t user) {
    // Only an lstat or fstatat result without following can show a link; fstat on an open
    // descriptor never does.
    if (S_ISLNK(info.st_mode)) {
        return std::string("is a symbolic link");
    }
    if (!S_ISREG(info.st_mode)) {
        return std::string("is not a regular file");
    }
    if (info.st_uid != user) {
        return "is owned by uid " + std::to_string(info.st_uid) + ", not by this process's user (uid " +
               std::to_string(user) + ")";
    }
    // The mode must be exactly 0600: 0640 or 04600 are refused as well.
    if ((info.st_mode & 07777) != 0600) {
        return "has mode " + octal(info.st_mode) + " where 0600 is required";
    }
    return std::nullopt;
}

// "a/b/c" gives "a/b", "/x" gives "/", and "x" gives ".".
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::optional<std::string> spoolPathRefusal(const std::string& path) {
    const uid_t user = geteuid();
    const std::string folder = folderOf(path);
    struct stat info {};
    // A folder that cannot be stat'ed, or a file that is missing, is let through here; the later
    // open reports the real error.
    if (stat(folder.c_str(), &info) != 0) {
        return std::nullopt;
    }
    if (std::optional<std::string> why = spoolFolderRefusal(folder, info, user)) {
        return path + " " + *why;
    }
    if (lstat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    if (std::optional<std::string> why = spoolFileRefusal(info, user)) {
        return path + " " + *why;
    }
    return std::nullopt;
}

OpenedSpoolFile openSpoolFile(const std::string& path, bool create) {
    const uid_t user = geteuid();
    const std::string folder = folderOf(path);
    const std::string base = baseOf(path);
    // Later opens are made relative to this descriptor, so the folder judged by fstat is the one
    // the file is taken from even if the path is changed meanwhile.
    const Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
        return failedFile("cannot open the folder of " + path + ": " + std::strerror(errno));
    }
    OpenedSpoolFile result;
    if (fstat(dir.get(), &result.info) != 0) {
        return failedFile("cannot look at the folder of " + path + ": " + std::strerror(errno));
    }
    if (std::optional<std::string> why = spoolFolderRefusal(folder, result.info, user)) {
        return refusedFile(path, *why);
    }
    // O_NONBLOCK: a FIFO or device put at the path must not hold us up
    // before it is judged.
    constexpr int kOpenExisting = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    // O_NOFOLLOW makes a symbolic link at the path fail to open, and that failure is judged below.
    int fd = ::openat(dir.get(), base.c_str(), kOpenExisting);
    // Creation is tried only when nothing exists; O_EXCL keeps it from opening anything that
    // appeared in between.
    if (fd < 0 && errno == ENOENT && create) {
        fd = ::openat(dir.get(), base.c_str(), kOpenExisting | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
        // The umask may have taken bits away; 0600 is what the check asks.
        if (fd >= 0 && fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
            const int error = errno;
            ::close(fd);
            return failedFile("cannot set the mode of " + path + ": " + std::strerror(error));
        }
        if (fd < 0 && errno == EEXIST) {
            // Another process made it meanwhile, or a link is there: judge
            // what is there now.
            fd = ::openat(dir.get(), base.c_str(), kOpenExisting);
        }
    }
    // fd may still be -1 here; the Descriptor closes nothing then, and errno is still that of the
    // last failed openat.
    Descriptor file(fd);
    if (file.get() < 0) {
        const int error = errno;
        // A missing file without create is no error: only missing is set.
        if (error == ENOENT && !create) {
            result.missing = true;
            return result;
        }
        struct stat there {};
        // Looks at what is at the path without following it, so that a link or other non-regular
        // file is reported as a refusal rather than a bare open error.
        if (fstatat(dir.get(), base.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
            if (std::optional<std::string> why = spoolFileRefusal(there, user)) {
                return refusedFile(path, *why);
            }
        }
        return failedFile("cannot open " + path + ": " + std::strerror(error));
    }
    if (fstat(file.get(), &result.info) != 0) {
        return failedFile("cannot look at " + path + ": " + std::strerror(errno));
    }
    // Judged on the opened descriptor: this is the object that will be read and written.
    if (std::optional<std::string> why = spoolFileRefusal(result.info, user)) {
        return refusedFile(path, *why);
    }
    result.fd = file.release();
    return result;
}

}  // namespace fmzt
