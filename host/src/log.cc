// Logging: one record per write call, so records from several threads
// never interleave; a record the threshold filters out is never formatted.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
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

// Where records go: standard error until a log file is set. The lock covers
// the write too, so a switch never closes a file under a record.
class LogSink {
public:
    void write(std::string_view record) {
        std::lock_guard lock(mutex_);
        while (!record.empty()) {
            const ssize_t written = ::write(fd_, record.data(), record.size());
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                return;  // a log that cannot be written must not stop the caller
            }
            record.remove_prefix(static_cast<size_t>(written));
        }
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
        const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            return errno != 0 ? errno : EIO;
        }
        if (fd_ != STDERR_FILENO) {
            ::close(fd_);
        }
        fd_ = fd;
        path_ = std::move(wanted);
        return 0;
    }

private:
    std::mutex mutex_;
    int fd_ = STDERR_FILENO;
    std::string path_;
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
    return poidp == nullptr ? "null\n" : cmpin::poidText(*poidp) + "\n";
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
