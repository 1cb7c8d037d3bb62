/*
 * Reads and compacts a stats folder. foldAndRead takes the fold lock, lists names sorted and
 * surveys them into the folded file, files locked by live processes and files of exited processes
 * it now locks. When it may fold, fold writes batches of exited files into the folded file through
 * writeFolded and then removes them. The result sums the folded file and every remaining file
 * whose id the folded file does not name.
 */
#include "Stats/stats_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <set>

#include "Stats/stats_file.h"

namespace fmzt::stats {
namespace {

// The folder's fold lock, held while the object lives; not held when the
// lock file cannot be opened.
class FoldLock {
public:
    enum class Mode { kWait, kIfFree };
    FoldLock(const std::string& folder, Mode mode) {
        const std::string path = folder + "/" + kFoldLockName;
        // Tries read-write with O_CREAT first so the lock file is made on first use; the read-only
        // fallback can never fold.
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640);
        writable_ = fd_ >= 0;
        if (fd_ < 0) {
            fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        }
        if (fd_ < 0) {
            return;
        }
        // A reader that may not write never folds: it only waits for a
        // fold under way to end.
        const int operation = (writable_ ? LOCK_EX : LOCK_SH) | (mode == Mode::kIfFree ? LOCK_NB : 0);
        held_ = ::flock(fd_, operation) == 0;
    }
    ~FoldLock() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FoldLock(const FoldLock&) = delete;
    FoldLock& operator=(const FoldLock&) = delete;

    bool held() const { return held_; }
    bool mayFold() const { return held_ && writable_; }

private:
    int fd_ = -1;
    bool writable_ = false;
    bool held_ = false;
};

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::optional<std::vector<std::string>> namesIn(const std::string& folder) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir.get())) {
        names.emplace_back(entry->d_name);
    }
    // Sorting fixes which exited files a fold takes first; "." and ".." match no branch of survey.
    std::sort(names.begin(), names.end());
    return names;
}

// The files of the folder, each found live (locked by its process) or
// left by a process that exited (then locked by us until we close it).
struct Survey {
    std::optional<StatsFile> folded;
    std::vector<StatsFile> live;
    std::vector<StatsFile> exited;
};

Survey survey(const std::string& folder, const std::vector<std::string>& names, bool mayFold,
              FolderReading& reading) {
    Survey found;
    const std::string prefix = folder + "/";
    for (const std::string& name : names) {
        const std::string path = prefix + name;
        std::string error;
        if (name == kFoldedFileName) {
            found.folded = StatsFile::openForReading(path, &error);
        } else if (endsWith(name, kStatsFileSuffix)) {
            std::optional<StatsFile> file = StatsFile::openForReading(path, &error);
            // Getting the lock means no live process holds it, so the file is an exited one.
            if (file) {
                (file->lockIfUnheld() ? found.exited : found.live).push_back(std::move(*file));
            }
        } else if (mayFold && name.starts_with(".p") && endsWith(name, ".tmp")) {
            // Made by a process that died before it put the file in place:
            // nothing was counted in it yet.
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            // Removed only when the lock is free; its maker locks before sizing, so a file still
            // being made is left alone.
            if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                ::unlink(path.c_str());
            }
            if (fd >= 0) {
                ::close(fd);
            }
        }
        // Only openForReading fills error; a failed open becomes a problem and the survey goes on.
        if (!error.empty()) {
            reading.problems.push_back(error);
        }
    }
    return found;
}

std::set<uint64_t> foldedIds(const std::optional<StatsFile>& folded) {
    std::set<uint64_t> ids;
    if (folded) {
        const StatsHeader& header = *folded->view().header;
        // The count is capped so that a damaged count cannot read past the array.
        ids.insert(header.foldedIds,
                   header.foldedIds + std::min<uint64_t>(header.foldedCount, kMaxFoldedFiles));
    }
    return ids;
}

// Writes the folded file anew with totals, naming the files it took in.
bool writeFolded(const std::string& folder, const Totals& totals, const std::vector<uint64_t>& ids,
                 FolderReading& reading) {
    // With 65 data sources the fold is refused, and the exited files are summed unfolded instead.
    if (totals.size() > kFoldedSlots) {
        reading.problems.push_back("more than " + std::to_string(kFoldedSlots) +
                                   " data sources: the files of exited processes are left unfolded");
        return false;
    }
    const std::string path = folder + "/" + kFoldedFileName;
    const std::string aside = path + ".tmp";
    std::string error;
    std::optional<StatsFile> made = StatsFile::createAt(aside, kFoldedSlots, newFileId(), &error);
    if (!made) {
        reading.problems.push_back(error);
        return false;
    }
    StatsView view = made->view();
    std::size_t slot = 0;
    for (const auto& [dataSource, values] : totals) {
        // Slots are filled contiguously from 0, as findSlot expects.
        writeSlot(view.slots[slot++], dataSource, values);
    }
    view.header->foldedCount = ids.size();
    std::copy(ids.begin(), ids.end(), view.header->foldedIds);
    // The new file is synced before it replaces the old one, so the rename never exposes a partial
    // file.
    if (!made->sync() || ::rename(aside.c_str(), path.c_str()) != 0) {
        reading.problems.push_back("cannot put " + aside + " in place of " + path + ": " +
                                   std::strerror(errno));
        ::unlink(aside.c_str());
        return false;
    }
    return true;
}

// Folds the exited files, kMaxFoldedFiles at a time; those folded leave
// `exited`. The folded file's totals end in `folded`.
void fold(const std::string& folder, Survey& found, Totals& folded, FolderReading& reading) {
    while (!found.exited.empty()) {
        const std::set<uint64_t> already = foldedIds(found.folded);
        const std::size_t take = std::min(found.exited.size(), kMaxFoldedFiles);
        Totals next = folded;
        std::vector<uint64_t> ids;
        for (std::size_t i = 0; i < take; ++i) {
            const StatsView view = found.exited[i].view();
            ids.push_back(view.header->fileId);
            // Taken in by a fold that stopped before removing it.
            if (already.count(view.header->fileId) == 0) {
                addFile(next, view);
            }
        }
        // On failure the batch stays in exited, locked, and is summed below; no file is unlinked
        // before a folded file naming it is in place.
        if (!writeFolded(folder, next, ids, reading)) {
            return;
        }
        for (std::size_t i = 0; i < take; ++i) {
            ::unlink(found.exited[i].path().c_str());
        }
        found.exited.erase(found.exited.begin(), found.exited.begin() + static_cast<std::ptrdiff_t>(take));
        reading.folded += static_cast<int>(take);
        folded = std::move(next);
        std::string error;
        // Reopened so the next batch and the final sum see the new ids; 150 exited files fold as
        // 64, 64, then 22.
        found.folded = StatsFile::openForReading(folder + "/" + kFoldedFileName, &error);
    }
}

FolderReading foldAndRead(const std::string& folder, FoldLock::Mode mode) {
    FolderReading reading;
    const FoldLock lock(folder, mode);
    // A fold-only call does nothing when another process folds or the lock file is not writable.
    if (mode == FoldLock::Mode::kIfFree && !lock.mayFold()) {
        return reading;
    }
    const std::optional<std::vector<std::string>> names = namesIn(folder);
    if (!names) {
        reading.problems.push_back("cannot read the folder " + folder + ": " + std::strerror(errno));
        return reading;
    }
    Survey found = survey(folder, *names, lock.mayFold(), reading);
    Totals folded;
    if (found.folded) {
        addFile(folded, found.folded->view());
    }
    if (lock.mayFold()) {
        fold(folder, found, folded, reading);
    }

    reading.totals = std::move(folded);
    const std::set<uint64_t> already = foldedIds(found.folded);
    // Live files and exited files left after a failed fold are skipped when the folded file
    // already counted them.
    for (const std::vector<StatsFile>* files : {&found.live, &found.exited}) {
        for (const StatsFile& file : *files) {
            if (already.count(file.view().header->fileId) == 0) {
                addFile(reading.totals, file.view());
            }
        }
    }
    reading.liveProcesses = static_cast<int>(found.live.size());
    return reading;
}

}  // namespace

FolderReading readStatsFolder(const std::string& folder) {
    return foldAndRead(folder, FoldLock::Mode::kWait);
}

void foldExitedIfFree(const std::string& folder) {
    foldAndRead(folder, FoldLock::Mode::kIfFree);
}

}  // namespace fmzt::stats
