// Field paths: the address of a field's value inside the input flist, at
// the top or inside array elements and substructures at any depth.
//   7            field 7 at the top
//   11:2-7       field 7 in element 2 of array 11
//   11:S-7       field 7 in the substructure (element 0) of field 11
//   11:0-22:4-7  any depth
//
// Each level is read on what is left of the path: it is a step when a "-"
// occurs anywhere in it. A step's array field number is the text before
// the first ":" and its element id the text after that ":" (0 without
// one), both read by decimalValue; "S" as the whole element part means
// the substructure, which is element 0. The rest after the first "-" is
// the next level. Every step is looked up as PIN_FLDT_ARRAY; only the
// final field carries the caller's type code. Field numbers keep their
// low 24 bits (PIN_MAKE_FLD).
//
// Logs every level at level 3 (its path and flist), a failed step at
// level 1, a missing final field at level 3, all under the source file
// name "EventFacilitiesDll/infUtilities". Reentrant: all state is in the
// call; the flist and the error buffer are the caller's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "infUtilities/constraint_grammar.h"
#include "pcm.h"

namespace fmzt {

// True when the final field was found; valueField then holds the address
// of its value inside the flist (owned by the flist; null only when the
// host gave no address). False otherwise, valueField null. A failed step
// goes on with no flist, so every later level fails with its own message.
// An error already in ebufp makes the first lookup fail. Every failure is
// logged and cleared: ebufp is clear on return.
bool retrieveValue(const void*& valueField, std::string_view fieldString, int32_t type,
                   const pin_flist_t* in_flistp, pin_errbuf_t* ebufp);
// The same walk on a path compiled once (compileFieldPath), with the same
// lookups and log records.
bool retrieveValue(const void*& valueField, const FieldPath& path, int32_t type, const pin_flist_t* in_flistp,
                   pin_errbuf_t* ebufp);

// The value at a field's address as the log shows it: the text of a string
// (type 5), the decimal number of a 32-bit integer (type 1 signed; 2 and 3
// unsigned, as they are compared), a placeholder naming the type for any
// other type, "(no value)" for a null address. Never reads beyond the
// value.
std::string valueText(const void* valueField, int32_t type);

}  // namespace fmzt
