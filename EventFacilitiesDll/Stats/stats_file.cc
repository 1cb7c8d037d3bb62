/*
 * Creates, maps and releases stats files. makeMapped creates a truncated file, optionally locks
 * it, sizes it, maps it shared and fills its header. createForProcess uses it under a hidden name
 * and then renames the file; createAt uses it unlocked at a given path. openForReading maps an
 * existing file read-only after layoutProblem accepts it. A StatsFile owns one descriptor and one
 * mapping, and its destructor releases both, so a failure after construction only has to return.
 */
#include "Stats/stats_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

namespace fmzt::stats {
namespace {

// Stats hold counts and data source names, no business data: the
// operators' group may read them.
constexpr mode_t kFolderMode = 0750;
constexpr mode_t kFileMode = 0640;

std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

std::string hex(uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// A new file at path of the size for slotCount, mapped for writing and
// its header filled. With lock, the file is locked before it is sized.
std::optional<std::pair<int, void*>> makeMapped(const std::string& path, uint32_t slotCount, uint64_t fileId,
                                                bool lock, std::string* error) {
    // O_TRUNC then ftruncate leaves the file zero-filled, as initHeader needs; O_NOFOLLOW refuses
    // a symbolic link.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kFileMode);
    if (fd < 0) {
        *error = systemError("cannot create " + path);
        return std::nullopt;
    }
    const std::size_t size = statsFileSize(slotCount);
    void* base = MAP_FAILED;
    // Locking before sizing matters because a folding reader deletes a hidden file only when it
    // can lock it, so a file still being made is left alone. Any failure closes and removes the
    // file.
    if ((lock && ::flock(fd, LOCK_EX | LOCK_NB) != 0) || ::ftruncate(fd, static_cast<off_t>(size)) != 0 ||
        (base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)) == MAP_FAILED) {
        *error = systemError("cannot make " + path);
        ::close(fd);
        ::unlink(path.c_str());
        return std::nullopt;
    }
    initHeader(*static_cast<StatsHeader*>(base), slotCount, fileId, static_cast<int64_t>(::getpid()));
    return std::make_pair(fd, base);
}

}  // namespace

uint64_t newFileId() {
    static std::random_device device;
    // Two draws are joined: one shifted into the high half, one XORed into the low half.
    return (static_cast<uint64_t>(device()) << 32) ^ device();
}

StatsFile::StatsFile(int fd, void* base, std::size_t size, std::string path)
    : fd_(fd), base_(base), size_(size), path_(std::move(path)) {}

StatsFile::StatsFile(StatsFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      base_(std::exchange(other.base_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      path_(std::move(other.path_)) {}

StatsFile& StatsFile::operator=(StatsFile&& other) noexcept {
    if (this != &other) {
        // The old descriptor and mapping move into gone, which releases them when the block ends.
        StatsFile gone(std::move(*this));
        fd_ = std::exchange(other.fd_, -1);
        base_ = std::exchange(other.base_, nullptr);
        size_ = std::exchange(other.size_, 0);
        path_ = std::move(other.path_);
    }
    return *this;
}

StatsFile::~StatsFile() {
    if (base_ != nullptr) {
        ::munmap(base_, size_);
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::optional<StatsFile> StatsFile::createForProcess(const std::string& folder, std::string* error) {
    // EEXIST counts as success; a missing parent makes mkdir fail.
    if (::mkdir(folder.c_str(), kFolderMode) != 0 && errno != EEXIST) {
        *error = systemError("cannot make the folder " + folder);
        return std::nullopt;
    }
    const uint64_t fileId = newFileId();
    // For pid 4242 and id 0x1f the file is p4242-000000000000001f.stats, made first as
    // .p4242-000000000000001f.tmp.
    const std::string name = "p" + std::to_string(::getpid()) + "-" + hex(fileId);
    const std::string hidden = folder + "/." + name + ".tmp";
    const std::optional<std::pair<int, void*>> made = makeMapped(hidden, kProcessSlots, fileId, true, error);
    if (!made) {
        return std::nullopt;
    }
    StatsFile file(made->first, made->second, statsFileSize(kProcessSlots),
                   folder + "/" + name + kStatsFileSuffix);
    // The rename keeps the open descriptor and its lock, so the file appears already locked; on
    // failure the destructor unmaps and closes.
    if (::rename(hidden.c_str(), file.path_.c_str()) != 0) {
        *error = systemError("cannot rename " + hidden + " to " + file.path_);
        ::unlink(hidden.c_str());
        return std::nullopt;
    }
    return file;
}

std::optional<StatsFile> StatsFile::createAt(const std::string& path, uint32_t slotCount, uint64_t fileId,
                                             std::string* error) {
    const std::optional<std::pair<int, void*>> made = makeMapped(path, slotCount, fileId, false, error);
    if (!made) {
        return std::nullopt;
    }
    return StatsFile(made->first, made->second, statsFileSize(slotCount), path);
}

std::optional<StatsFile> StatsFile::openForReading(const std::string& path, std::string* error) {
    // O_NONBLOCK keeps the open from waiting on a FIFO; fstat then rejects anything but a regular
    // file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        *error = systemError("cannot open " + path);
        return std::nullopt;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        *error = path + " is not a regular file";
        ::close(fd);
        return std::nullopt;
    }
    const auto size = static_cast<std::size_t>(status.st_size);
    // Mapping zero bytes fails, so an empty file is reported as empty instead.
    void* base = size == 0 ? MAP_FAILED : ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
        *error = size == 0 ? path + " is empty" : systemError("cannot map " + path);
        ::close(fd);
        return std::nullopt;
    }
    // Built before the layout check so that returning on a problem unmaps and closes.
    StatsFile file(fd, base, size, path);
    if (const char* problem = layoutProblem(base, size)) {
        *error = path + " is " + problem;
        return std::nullopt;
    }
    return file;
}

bool StatsFile::lockIfUnheld() {
    // Fails at once while another open of the file holds the lock, such as its live process.
    return ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
}

bool StatsFile::sync() const {
    return ::msync(base_, size_, MS_SYNC) == 0 && ::fsync(fd_) == 0;
}

}  // namespace fmzt::stats
