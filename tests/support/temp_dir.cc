/*
 * Makes a uniquely named folder with mkdtemp under TMPDIR or /tmp, and removes it with everything
 * in it on destruction unless FMZT_KEEP_TEST_DIRS is set. Also reads whole files and switches the
 * working directory for a scope.
 */
#include "temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace fmzt::test {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/fmzt-test-XXXXXX";
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, terminated copy of
    // the pattern.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary directory from " + pattern);
    }
    path_ = name.data();
}

TempDir::~TempDir() {
    // FMZT_KEEP_TEST_DIRS=1 keeps every folder for a look after a failure.
    if (std::getenv("FMZT_KEEP_TEST_DIRS") != nullptr) {
        return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(std::string_view name, std::string_view contents) const {
    const std::filesystem::path file = path_ / name;
    // Parent folders are made first, so a name such as "conf/zenTavo.cnf" works.
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
    return file;
}

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The previous directory is read in the initializer, before the switch. The destructor goes back
// through an error_code overload, so it does not throw.
ScopedCwd::ScopedCwd(const std::filesystem::path& dir) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
}

ScopedCwd::~ScopedCwd() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
}

}  // namespace fmzt::test
