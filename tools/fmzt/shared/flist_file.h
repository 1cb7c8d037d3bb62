// Files of flists in the text form: a request file holds one flist, an
// objects file several separated by blank lines.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pcm.h"

namespace fmzt::tool {

struct FlistDeleter {
    void operator()(pin_flist_t* flistp) const { pin_flist_destroy(flistp, nullptr); }
};
using FlistPtr = std::unique_ptr<pin_flist_t, FlistDeleter>;

// Reads the file and parses every flist in it. On failure, error names
// the file, the line and what is wrong with it, in the words of the text
// form ("FILE:LINE: unterminated string"); a file holding a byte 0 is
// refused.
bool readFlists(const std::string& path, std::vector<FlistPtr>& out, std::string& error);

// Reads a file that must hold exactly one flist.
FlistPtr readOneFlist(const std::string& path, std::string& error);

// The flist's text form on one line, fields separated by "; ", "{}" when
// it has no field, "null" for no flist.
std::string flistOnOneLine(const pin_flist_t* flistp);

}  // namespace fmzt::tool
