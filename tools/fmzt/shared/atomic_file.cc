/*
 * Writes text to a hidden file beside path, named from the target and the process id, syncs it,
 * then renames it over path. Any failure removes the hidden file.
 */
#include "atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fmzt::tool {

bool writeFileAtomically(const std::string& path, const std::string& text, std::string* error) {
    // A hidden name: the textfile collector reads only names ending in
    // ".prom".
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string aside = folder + "." + name + "." + std::to_string(::getpid()) + ".tmp";
    // O_EXCL makes the call fail instead of reusing an existing file of that name.
    const int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = "cannot create " + aside + ": " + std::strerror(errno);
        return false;
    }
    std::size_t written = 0;
    // Loops over short writes and retries on EINTR. A zero or failed write stops the loop with
    // written short of the size.
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    // fsync runs only when every byte was written.
    const bool ok = written == text.size() && ::fsync(fd) == 0;
    const int savedErrno = errno;
    ::close(fd);
    if (!ok || ::rename(aside.c_str(), path.c_str()) != 0) {
        *error = "cannot write " + path + ": " + std::strerror(ok ? errno : savedErrno);
        ::unlink(aside.c_str());
        return false;
    }
    return true;
}

}  // namespace fmzt::tool
