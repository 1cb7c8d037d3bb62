// POIDs: the name of a stored object, "database type id revision".
//
// The text functions are pure so that the flist text form and the tests
// use them without buffers or error codes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pcm.h"

struct pin_poid {
    std::string database;  // dotted decimal, e.g. "0.0.0.1"
    std::string type;      // the storable class, starting with '/'
    int64_t id = 0;
    int64_t revision = 0;  // a version counter, never negative
};

namespace cmpin {

// The POID written by text: exactly four tokens separated by blanks
// (characters 8, 9, 10, 11, 13 and 32), blanks allowed around them.
// database: digit groups joined by single dots; type: '/' then printable
// characters; id: a decimal 64-bit integer; revision: a decimal 64-bit
// integer, not negative. nullopt for anything else.
std::optional<pin_poid> parsePoid(std::string_view text);

// The text form that parsePoid reads back, single spaces between tokens.
std::string poidText(const pin_poid& poid);

// 0 when both name the same object (database, type and id); otherwise
// negative or positive by that order. The revision takes no part.
int32_t compareObjects(const pin_poid& a, const pin_poid& b);

}  // namespace cmpin
