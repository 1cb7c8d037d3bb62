/*
 * Supplies the shared plumbing of the fuzz targets. It makes one scratch directory per process,
 * writes files into it and cuts an input into parts at "%%" lines. It also converts between flists
 * and their text form and holds a host context whose object store is filled from texts. require()
 * aborts on a broken promise, so each failed check ends the run as a crash.
 */
#include "fuzz_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace fmzt::fuzz {
namespace {

constexpr std::string_view kPartSeparator = "%%";

class ScratchDirectory {
public:
    ScratchDirectory() {
        // mkdtemp rewrites the XXXXXX in place, so it needs a writable NUL-terminated copy of the
        // pattern.
        const std::string pattern = (std::filesystem::temp_directory_path() / "fmzt-fuzz-XXXXXX").string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) == nullptr) {
            throw std::runtime_error("cannot make a scratch directory from " + pattern);
        }
        path_ = name.data();
    }
    ~ScratchDirectory() {
        // The error_code form keeps the destructor from throwing during process exit.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace

void logEverythingNowhere() {
    int32_t ignored = 0;
    pinlog_path_set("/dev/null", &ignored);
    pin_err_set_level(PIN_ERR_LEVEL_DEBUG);
}

const std::filesystem::path& scratchDirectory() {
    // A function-local static is made on the first call and shared by every later input of the
    // process.
    static const ScratchDirectory directory;
    return directory.path();
}

void writeFile(const std::filesystem::path& file, std::string_view contents) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    // One check after the write catches a failure to open as well as a failure to write.
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

std::vector<std::string> cutParts(const uint8_t* data, std::size_t size, std::size_t maxParts) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts;
    std::size_t partStart = 0;
    std::size_t lineStart = 0;
    // The loop stops once maxParts - 1 parts are cut, leaving the rest to the last part. For
    // example, "a\n%%\nb" with maxParts 2 gives "a\n" and "b": the part before a separator keeps
    // its newline.
    while (parts.size() + 1 < maxParts && lineStart <= input.size()) {
        const std::size_t lineEnd = std::min(input.find('\n', lineStart), input.size());
        if (input.substr(lineStart, lineEnd - lineStart) == kPartSeparator) {
            parts.emplace_back(input.substr(partStart, lineStart - partStart));
            // An input ending in "%%" without a newline clamps partStart to the input's end,
            // giving an empty last part.
            partStart = std::min(lineEnd + 1, input.size());
        }
        lineStart = lineEnd + 1;
    }
    parts.emplace_back(input.substr(partStart));
    return parts;
}

void require(bool promiseKept, const char* promise) {
    if (!promiseKept) {
        std::fprintf(stderr, "fuzz: promise broken: %s\n", promise);
        std::abort();
    }
}

OwnedFlist parseFlist(const std::string& text) {
    pin_errbuf_t ebuf{};
    OwnedFlist flistp(pin_flist_from_text(text.c_str(), &ebuf));
    // When an error is set, any flist that was returned is released as flistp leaves scope.
    return PIN_ERR_IS_ERR(&ebuf) ? nullptr : std::move(flistp);
}

std::string flistText(const pin_flist_t* flistp) {
    char* text = pin_flist_to_text(flistp);
    require(text != nullptr, "a flist has a text form");
    // The text is copied before std::free releases the host's buffer.
    std::string copy(text);
    std::free(text);
    return copy;
}

ObjectStore::ObjectStore(const std::vector<std::string>& objectTexts) : context_(pcm_context_open()) {
    for (const std::string& text : objectTexts) {
        // A text that does not parse yields null, and add() skips it.
        add(parseFlist(text).get());
    }
}

ObjectStore::~ObjectStore() {
    pcm_context_close(context_);
}

void ObjectStore::add(const pin_flist_t* object) {
    if (object != nullptr) {
        pin_errbuf_t ebuf{};
        // The add's error stays in the local buffer and is dropped.
        pcm_context_add_object(context_, object, &ebuf);
    }
}

}  // namespace fmzt::fuzz
