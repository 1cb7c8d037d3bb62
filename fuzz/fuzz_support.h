// What the fuzz targets share: quiet but complete logging, a scratch
// directory for the files the module reads, the cutting of one input into
// parts, and the host objects a request is judged against.
//
// A target reports a broken promise of the code under test with require(),
// which aborts, so that libFuzzer keeps the input like any crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pcm.h"

namespace fmzt::fuzz {

// Every record at level 3 and below is formatted and written to /dev/null:
// the formatting code runs, nothing piles up. Call at the start of every
// input, since the code under test may change the level.
void logEverythingNowhere();

// A directory of this process under $TMPDIR, made on first use and
// removed when the process exits normally.
const std::filesystem::path& scratchDirectory();

void writeFile(const std::filesystem::path& file, std::string_view contents);

// The input cut at lines holding exactly "%%", at most maxParts parts: the
// last part takes the rest of the input, separator lines included.
std::vector<std::string> cutParts(const uint8_t* data, std::size_t size, std::size_t maxParts);

// Prints the promise that was broken, then aborts.
void require(bool promiseKept, const char* promise);

struct FlistRelease {
    void operator()(pin_flist_t* flistp) const { pin_flist_destroy(flistp, nullptr); }
};
using OwnedFlist = std::unique_ptr<pin_flist_t, FlistRelease>;

// The flist of a text form, or null when the text is no flist.
OwnedFlist parseFlist(const std::string& text);
// The text form of a flist.
std::string flistText(const pin_flist_t* flistp);

// A host context whose object store holds the objects given as flist
// texts (texts that are no flist, or have no PIN_FLD_POID, are left out).
class ObjectStore {
public:
    explicit ObjectStore(const std::vector<std::string>& objectTexts);
    ~ObjectStore();
    ObjectStore(const ObjectStore&) = delete;
    ObjectStore& operator=(const ObjectStore&) = delete;

    // Adds the flist as one more object (nothing when it has no POID).
    void add(const pin_flist_t* object);
    pcm_context_t context() const { return context_; }

private:
    pcm_context_t context_;
};

}  // namespace fmzt::fuzz
