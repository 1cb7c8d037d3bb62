// EventIdRecordSet: the identifier counter, the column CURRENT_EVENT_ID of
// the store's table (TAVO_CURRENT_EVENT_ID). Made for one allocation, on
// the statements the session keeps.
//
// The counter counts in 64 bits. Its text is handed out exactly as stored;
// the successor stored after it is the text's leading number plus one,
// written plainly ("007" is followed by "8", "12abc" by "13"), so every
// value within 32 bits has the successor it always had, and 2147483647 is
// followed by 2147483648.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Event/store_session.h"

namespace fmzt {

// The leading number of a counter text, read as the module's decimal
// conversion reads one (white space, a sign, digits; no digits read as 0)
// but in 64 bits; nullopt when the digits do not fit 64 bits.
std::optional<int64_t> counterValue(std::string_view text);
// The text stored after text is handed out. Raises DatabaseError when there
// is none: the number does not fit 64 bits, or is the largest that does.
std::string counterSuccessor(std::string_view text);

class EventIdRecordSet {
public:
    EventIdRecordSet(StoreSession& session, std::string table);

    // Hands out the identifier and stores its successor in one statement,
    // where the data source offers one and the stored text is the plain
    // form of its number. nullopt, with nothing changed, otherwise: then the
    // read and the conditional update below do it.
    std::optional<std::string> takeInOneStatement();

    // Reads the first row the query returns; true when there was one.
    bool open();
    // The value read; NULL reads as the empty text.
    std::string currentEventId() const { return read_.value_or(""); }
    // Writes text as the row's new value, only while the row still holds
    // the value read: otherwise another writer came first and WriteConflict
    // is raised.
    void storeCurrentEventId(std::string_view text);

private:
    StoreSession& session_;
    std::string table_;
    TextValue read_;
};

}  // namespace fmzt
