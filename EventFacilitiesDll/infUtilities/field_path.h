// Field paths: the address of a field's value inside the input flist, at
// the top or inside array elements and substructures at any depth.
//   7            field 7 at the top
//   11:2-7       field 7 in element 2 of array 11
//   11:S-7       field 7 in the substructure (element 0) of field 11
//   11:0-22:4-7  any depth
#pragma once

#include <cstdint>
#include <string_view>

#include "pcm.h"

namespace fmzt {

// True when the final field was found; valueField then holds the address
// of its value inside the flist (owned by the flist; null only when the
// host gave no address). False otherwise, valueField null. Every failure
// is logged and cleared: ebufp is clear on return.
bool retrieveValue(const void*& valueField, std::string_view fieldString, int32_t type,
                   const pin_flist_t* in_flistp, pin_errbuf_t* ebufp);

}  // namespace fmzt
