// One stats file mapped into memory: a process's own file, made and
// written by it, or any file of a stats folder, mapped to be read.
//
// A process's file is locked (flock, exclusive) for as long as its
// process lives: the lock is how the readers of the folder tell a live
// process from one that exited, even one that was killed, and unlike a
// pid it is never reused. The descriptor does not survive an exec; a
// forked child shares the lock until it closes its copy, which leaves the
// parent's lock in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "Stats/stats_layout.h"

namespace fmzt::stats {

inline constexpr const char* kStatsFileSuffix = ".stats";
inline constexpr const char* kFoldedFileName = "folded.stats";
inline constexpr const char* kFoldLockName = "fold.lock";

class StatsFile {
public:
    // Makes this process's file in folder (made too, when missing, but not
    // its parent): written under a hidden name, then renamed into place, so
    // that a reader never meets it half made. nullopt with the reason in
    // *error.
    static std::optional<StatsFile> createForProcess(const std::string& folder, std::string* error);
    // Makes a file at path (replacing one there) with room for slotCount
    // data sources, unlocked: the folded file, written before it is renamed
    // into place.
    static std::optional<StatsFile> createAt(const std::string& path, uint32_t slotCount, uint64_t fileId,
                                             std::string* error);
    // Maps an existing file to read it; nullopt with the reason in *error.
    static std::optional<StatsFile> openForReading(const std::string& path, std::string* error);

    StatsFile(StatsFile&& other) noexcept;
    StatsFile& operator=(StatsFile&& other) noexcept;
    StatsFile(const StatsFile&) = delete;
    StatsFile& operator=(const StatsFile&) = delete;
    ~StatsFile();

    StatsView view() const { return StatsView::of(base_); }
    const std::string& path() const { return path_; }
    // Whether no live process holds the file: takes its lock, which is
    // kept until the file is closed.
    bool lockIfUnheld();
    // Forces the written bytes to the disk.
    bool sync() const;

private:
    StatsFile(int fd, void* base, std::size_t size, std::string path);

    int fd_ = -1;
    void* base_ = nullptr;
    std::size_t size_ = 0;
    std::string path_;
};

// A random identifier for a new file.
uint64_t newFileId();

}  // namespace fmzt::stats
