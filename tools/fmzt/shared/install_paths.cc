/*
 * Finds the shipped schema folder from the running binary's own path, read through /proc/self/exe,
 * plus the relative path FMZT_DATA_FROM_BIN set at build time.
 */
#include "install_paths.h"

#include <stdexcept>
#include <system_error>

namespace fmzt::tool {

std::filesystem::path schemaDirectory() {
    std::error_code error;
    const std::filesystem::path binary = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        throw std::runtime_error("cannot find where fmzt runs from: " + error.message());
    }
    // lexically_normal resolves the "." and ".." steps without touching the file system.
    return (binary.parent_path() / FMZT_DATA_FROM_BIN / "schema").lexically_normal();
}

}  // namespace fmzt::tool
