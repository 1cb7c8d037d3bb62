// POID texts: the text form of a host POID, and the object key made of it.
#pragma once

#include <string>
#include <string_view>

#include "pcm.h"

namespace fmzt {

// Writes the POID's text (at most 302 characters) through the host, unless
// ebufp already holds an error (the text then stays empty); logs it at
// level 3 either way. A failed conversion is left in ebufp.
std::string poidToText(const pin_poid_t* poid, pin_errbuf_t* ebufp);

// The first three blank-separated tokens of a POID text joined by single
// blanks: "0.0.0.1 /account 12345 0" gives "0.0.0.1 /account 12345". A text
// of fewer tokens gives those it has, joined alike ("" gives "", "a b"
// gives "a b"); nothing stands in for the missing ones. Tokens are kept
// whole, so the key is never longer than the text.
std::string poidToKey(std::string_view poidText);

}  // namespace fmzt
