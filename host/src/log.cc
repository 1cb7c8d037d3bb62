// Logging: one record per write call, so records from several threads
// never interleave; a record the threshold filters out is never formatted.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

#include "flist_text.h"
#include "pcm.h"
#include "poid.h"

namespace {

std::atomic<int32_t> threshold{PIN_ERR_LEVEL_DEFAULT};

// Records have levels 1 to 3; a level of 0 or below never shows, so a
// threshold of PIN_ERR_LEVEL_NONE silences everything.
bool shows(int32_t level) {
    return level >= PIN_ERR_LEVEL_ERROR && level <= threshold.load(std::memory_order_relaxed);
}

std::string recordHead(int32_t level, const char* file, int32_t line);

// The source file name of the records the library writes about itself.
constexpr const char* kLogSource = "cmpin/log";

// Where records go: standard error until a log file is set. The lock covers
// the write too, so a switch never closes a file under a record.
//
// A log file that cannot be opened or written is said once, at level 1 on
// standard error, with its path, the reason and where the records go
// instead; the module sets its log file on every request, so the same
// trouble is said again only after a record reached the file.
//
// Rotation: when the path no longer names the open file (logrotate renamed
// it, and created a new one or not), the path is opened again. The check
// costs two stat calls, so it runs at most once a second, before a record is
// written; the few records of that second still reach the renamed file.
class LogSink {
public:
    void write(std::string_view record) {
        std::lock_guard lock(mutex_);
        followRotation();
        if (writeAll(fd_, record)) {
            if (fd_ != STDERR_FILENO && !renamedFileKept_) {
                problem_.clear();
            }
            return;
        }
        if (fd_ == STDERR_FILENO) {
            return;  // nowhere left to write: the caller must not stop for it
        }
        const int error = errno != 0 ? errno : EIO;
        ::close(fd_);
        fd_ = STDERR_FILENO;
        const std::string path = std::move(path_);
        path_.clear();  // so that setting the path again tries it again
        reportOnce("cannot be written", path, error);
        writeAll(fd_, record);
    }

    // 0 on success, else the errno of the failed open. Setting the path
    // already in use keeps the open file, since the module sets it again
    // for every request.
    int32_t switchTo(const char* path) {
        if (path == nullptr || *path == '\0') {
            return EINVAL;
        }
        std::string wanted(path);
        std::lock_guard lock(mutex_);
        if (wanted == path_) {
            return 0;
        }
        const int fd = openForAppending(path);
        if (fd < 0) {
            const int error = errno != 0 ? errno : EIO;
            reportOnce("cannot be opened", wanted, error);
            return error;
        }
        if (fd_ != STDERR_FILENO) {
            ::close(fd_);
        }
        fd_ = fd;
        path_ = std::move(wanted);
        lastRotationCheck_ = Clock::now();
        renamedFileKept_ = false;
        return 0;
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kRotationCheckInterval = std::chrono::seconds(1);

    void followRotation() {
        if (fd_ == STDERR_FILENO) {
            return;
        }
        const Clock::time_point now = Clock::now();
        if (now - lastRotationCheck_ < kRotationCheckInterval) {
            return;
        }
        lastRotationCheck_ = now;
        struct stat named {};
        struct stat open {};
        if (::stat(path_.c_str(), &named) == 0 && ::fstat(fd_, &open) == 0 && named.st_dev == open.st_dev &&
            named.st_ino == open.st_ino) {
            return;
        }
        const int fd = openForAppending(path_.c_str());
        if (fd < 0) {
            // The renamed file still takes the records rather than losing them.
            renamedFileKept_ = true;
            reportOnce("cannot be opened again", path_, errno != 0 ? errno : EIO);
            return;
        }
        ::close(fd_);
        fd_ = fd;
        renamedFileKept_ = false;
    }

    // Opening a FIFO without a reader for writing would wait for one:
    // O_NONBLOCK makes it fail at once instead. Writes block again after.
    // A new log is readable by its owner and group only: detail records hold
    // whole requests.
    static int openForAppending(const char* path) {
        const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0640);
        if (fd >= 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        }
        return fd;
    }

    // False, with errno set, when the record could not be written whole.
    static bool writeAll(int fd, std::string_view record) {
        while (!record.empty()) {
            const ssize_t written = ::write(fd, record.data(), record.size());
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                if (written == 0) {
                    errno = EIO;
                }
                return false;
            }
            record.remove_prefix(static_cast<size_t>(written));
        }
        return true;
    }

    void reportOnce(const char* what, const std::string& path, int error) {
        std::string problem = std::string(what) + " " + path + ": " + std::strerror(error);
        if (problem == problem_) {
            return;
        }
        const std::string where =
            fd_ == STDERR_FILENO ? "standard error" : "the log file " + path_ + " as before";
        std::string record = recordHead(PIN_ERR_LEVEL_ERROR, kLogSource, __LINE__);
        record += "the log file " + path + " " + what + ": " + std::strerror(error) + "; records go to " +
                  where + "\n";
        writeAll(STDERR_FILENO, record);
        problem_ = std::move(problem);
    }

    std::mutex mutex_;
    int fd_ = STDERR_FILENO;
    std::string path_;
    std::string problem_;  // the trouble last said, until a record reaches the file
    Clock::time_point lastRotationCheck_;
    bool renamedFileKept_ = false;  // the path could not be opened again after a rename
};

// Never destroyed: code running while the process exits may still log.
LogSink& sink() {
    static auto* logSink = new LogSink;
    return *logSink;
}

std::string recordHead(int32_t level, const char* file, int32_t line) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::string head = "[";
    head.append(stamp).append("] L").append(std::to_string(level)).append(" ");
    head.append(file != nullptr ? file : "").append(":").append(std::to_string(line)).append("\n");
    return head;
}

// Writes the record "head, text, dump"; the text ends with a newline and
// the dump (already newline-terminated lines) follows it. describe runs
// only for a record that shows.
template <class Describe>
void logRecord(int32_t level, const char* msg, const char* file, int32_t line, Describe describe) {
    if (!shows(level)) {
        return;
    }
    try {
        const std::string_view text = msg != nullptr ? msg : "";
        std::string record = recordHead(level, file, line);
        record += text;
        if (text.empty() || text.back() != '\n') {
            record += '\n';
        }
        record += describe();
        sink().write(record);
    } catch (const std::exception&) {
        // Out of memory: the record is lost rather than the caller.
    }
}

std::string noDump() {
    return {};
}

std::string errbufDump(const pin_errbuf_t* ebufp) {
    if (ebufp == nullptr) {
        return "null\n";
    }
    return "location=" + std::to_string(ebufp->location) + " class=" + std::to_string(ebufp->errclass) +
           " code=" + std::to_string(ebufp->code) +
           " field=" + std::to_string(PIN_GET_TYPE_FROM_FLD(ebufp->field)) + "/" +
           std::to_string(PIN_GET_NUM_FROM_FLD(ebufp->field)) + " rec_id=" + std::to_string(ebufp->rec_id) +
           " value=" + std::to_string(ebufp->value) + " site=" + pin_errbuf_file_name(ebufp->file) + ":" +
           std::to_string(ebufp->line) + "\n";
}

// The text form, so a logged flist can be replayed. An empty flist has no
// lines; a comment line (which the parser skips) says so.
std::string flistDump(const pin_flist_t* flistp) {
    if (flistp == nullptr) {
        return "null\n";
    }
    std::string text = cmpin::flistText(*flistp);
    return text.empty() ? "# empty flist\n" : text;
}

std::string poidDump(const pin_poid_t* poidp) {
    // Escaped as in the text form: a POID's type comes from outside and must
    // not end the record's line.
    return poidp == nullptr ? "null\n" : cmpin::escapedText(cmpin::poidText(*poidp)) + "\n";
}

}  // namespace

extern "C" {

PIN_EXPORT void pin_err_log_msg(int32_t level, const char* msg, const char* file, int32_t line) {
    logRecord(level, msg, file, line, noDump);
}

PIN_EXPORT void pin_err_log_ebuf(int32_t level, const char* msg, const char* file, int32_t line,
                                 const pin_errbuf_t* ebufp) {
    logRecord(level, msg, file, line, [ebufp] { return errbufDump(ebufp); });
}

PIN_EXPORT void pin_log_flist(int32_t level, const char* msg, const char* file, int32_t line,
                              const pin_flist_t* flistp) {
    logRecord(level, msg, file, line, [flistp] { return flistDump(flistp); });
}

PIN_EXPORT void pin_log_poid(int32_t level, const char* msg, const char* file, int32_t line,
                             const pin_poid_t* poidp) {
    logRecord(level, msg, file, line, [poidp] { return poidDump(poidp); });
}

PIN_EXPORT void pin_err_set_level(int32_t level) {
    threshold.store(level, std::memory_order_relaxed);
}

PIN_EXPORT int32_t pin_err_get_level(void) {
    return threshold.load(std::memory_order_relaxed);
}

PIN_EXPORT void pinlog_path_set(const char* path, int32_t* errp) {
    int32_t result = 0;
    try {
        result = sink().switchTo(path);
    } catch (const std::exception&) {
        result = ENOMEM;
    }
    if (errp != nullptr) {
        *errp = result;
    }
}

}  // extern "C"
