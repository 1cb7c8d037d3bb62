// Flists: typed fields, each keyed by its full field number (type code in
// the top 8 bits), in the order they were first stored.
//
// Fields live in a deque and elements behind unique_ptrs, so the address of
// a stored value stays put while the flist lives and the field is not
// replaced; that is what lets pini_flist_get hand out addresses. An index
// by field number finds a field in constant time, so that building an
// flist of n fields (parsing its text form, copying it) costs O(n).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <variant>

#include "pcm.h"
#include "poid.h"

namespace cmpin {

// An array's elements by element id; a substructure is element 0.
using Elements = std::map<int32_t, std::unique_ptr<pin_flist>>;

// One alternative per kind of value: codes 1-3, 5, 7 and 9 in that order.
using Value = std::variant<int32_t, std::string, std::unique_ptr<pin_poid>, Elements>;

struct Field {
    pin_fld_num_t fld;
    Value value;
};

}  // namespace cmpin

// Fields are only ever added, through cmpin::fieldFor or copyFlist, which
// keep the index.
struct pin_flist {
    std::deque<cmpin::Field> fields;
    std::unordered_map<pin_fld_num_t, std::size_t> positions;  // of each field in `fields`
};

namespace cmpin {

// Codes 1, 2, 3, 5, 7 and 9.
bool isSupportedType(int32_t type);

// The field stored under fld, or null.
const Field* findField(const pin_flist& flist, pin_fld_num_t fld);
Field* findField(pin_flist& flist, pin_fld_num_t fld);

// The field stored under fld, made empty if absent (0, "", a null POID or
// no elements). fld's type must be supported. Either adds the field or
// throws with the flist unchanged.
Field& fieldFor(pin_flist& flist, pin_fld_num_t fld);

// A deep copy.
std::unique_ptr<pin_flist> copyFlist(const pin_flist& flist);

// True when target is tree or one of the element flists below it.
bool holds(const pin_flist& tree, const pin_flist* target);

}  // namespace cmpin
