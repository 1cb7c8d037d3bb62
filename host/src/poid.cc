/*
 * Turns the four-token text form of a POID into a pin_poid and back, and orders POIDs by the
 * object they name. C entry points wrap the cmpin functions for callers that pass an error buffer.
 * Parsing splits the text at blanks and checks the shape of each token before it builds the value.
 * The C functions return at once when the buffer already holds an error, and they report bad input
 * by raising it into the buffer. Objects made by pin_poid_from_str are released with
 * pin_poid_destroy.
 */
#include "poid.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "decimal.h"
#include "errbuf.h"

namespace {

bool isBlank(char c) {
    // These are ASCII backspace, tab, line feed, vertical tab, carriage return and space; form
    // feed (12) is not a blank here.
    return c == 8 || c == 9 || c == 10 || c == 11 || c == 13 || c == 32;
}

std::vector<std::string_view> splitAtBlanks(std::string_view text) {
    std::vector<std::string_view> tokens;
    size_t pos = 0;
    // Runs of blanks collapse, and leading or trailing blanks make no empty tokens, so " a  b "
    // gives {"a","b"} while empty or all-blank text gives none.
    while (pos < text.size()) {
        if (isBlank(text[pos])) {
            ++pos;
            continue;
        }
        const size_t start = pos;
        while (pos < text.size() && !isBlank(text[pos])) {
            ++pos;
        }
        tokens.push_back(text.substr(start, pos - start));
    }
    return tokens;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isDottedDecimal(std::string_view text) {
    bool groupHasDigit = false;
    for (char c : text) {
        if (isDigit(c)) {
            groupHasDigit = true;
        } else if (c == '.' && groupHasDigit) {
            groupHasDigit = false;
        } else {
            return false;
        }
    }
    return groupHasDigit;
}

bool isTypeName(std::string_view text) {
    // After the leading '/' only printable ASCII from 33 to 126 may follow, so "/" alone counts as
    // a type name.
    return !text.empty() && text.front() == '/' &&
           std::all_of(text.begin(), text.end(), [](char c) { return c > 32 && c < 127; });
}

}  // namespace

namespace cmpin {

std::optional<pin_poid> parsePoid(std::string_view text) {
    const std::vector<std::string_view> tokens = splitAtBlanks(text);
    if (tokens.size() != 4 || !isDottedDecimal(tokens[0]) || !isTypeName(tokens[1])) {
        return std::nullopt;
    }
    const auto id = parseDecimal<int64_t>(tokens[2]);
    const auto revision = parseDecimal<int64_t>(tokens[3]);
    // The id may be negative and only the revision must be zero or more; a token that parseDecimal
    // yields no value for rejects the whole text.
    if (!id || !revision || *revision < 0) {
        return std::nullopt;
    }
    return pin_poid{std::string(tokens[0]), std::string(tokens[1]), *id, *revision};
}

std::string poidText(const pin_poid& poid) {
    return poid.database + " " + poid.type + " " + std::to_string(poid.id) + " " +
           std::to_string(poid.revision);
}

int32_t compareObjects(const pin_poid& a, const pin_poid& b) {
    if (const int byDatabase = a.database.compare(b.database); byDatabase != 0) {
        // Each step maps the result of compare to -1 or 1, so callers only ever see -1, 0 or 1;
        // the revision is never read, so two revisions of one object compare equal.
        return byDatabase < 0 ? -1 : 1;
    }
    if (const int byType = a.type.compare(b.type); byType != 0) {
        return byType < 0 ? -1 : 1;
    }
    if (a.id != b.id) {
        return a.id < b.id ? -1 : 1;
    }
    return 0;
}

}  // namespace cmpin

extern "C" {

PIN_EXPORT pin_poid_t* pin_poid_from_str(const char* text, char** endp, pin_errbuf_t* ebufp) {
    if (cmpin::holdsError(ebufp)) {
        return nullptr;
    }
    // endp first points at the start of the text, so after any failure it shows that nothing was
    // read; on success it moves to the terminating NUL, since the whole text must form the POID.
    if (endp != nullptr) {
        *endp = const_cast<char*>(text);
    }
    if (text == nullptr) {
        cmpin::raise(ebufp, PIN_ERRLOC_POID, PIN_ERR_BAD_ARG);
        return nullptr;
    }
    return cmpin::guarded(ebufp, PIN_ERRLOC_POID, [&]() -> pin_poid_t* {
        std::optional<pin_poid> poid = cmpin::parsePoid(text);
        if (!poid) {
            cmpin::raise(ebufp, PIN_ERRLOC_POID, PIN_ERR_BAD_POID);
            return nullptr;
        }
        auto* made = new pin_poid(std::move(*poid));
        if (endp != nullptr) {
            *endp = const_cast<char*>(text) + std::strlen(text);
        }
        return made;
    });
}

// A text that does not fit is an error rather than a cut text: a cut POID
// text could name another object. The buffer then holds the empty text and
// `value` the size that was needed.
PIN_EXPORT void pin_poid_to_str(const pin_poid_t* poidp, char** bufpp, int32_t* lenp, pin_errbuf_t* ebufp) {
    if (cmpin::holdsError(ebufp)) {
        return;
    }
    if (poidp == nullptr || bufpp == nullptr || *bufpp == nullptr || lenp == nullptr || *lenp < 0) {
        cmpin::raise(ebufp, PIN_ERRLOC_POID, PIN_ERR_BAD_ARG);
        return;
    }
    cmpin::guarded(ebufp, PIN_ERRLOC_POID, [&] {
        const std::string text = cmpin::poidText(*poidp);
        const size_t room = static_cast<size_t>(*lenp);
        if (text.size() >= room) {
            if (room > 0) {
                (*bufpp)[0] = '\0';
            }
            *lenp = 0;
            // The needed size is clamped so that it fits the int32_t error field.
            const size_t needed = std::min<size_t>(text.size() + 1, INT32_MAX);
            cmpin::raise(ebufp, PIN_ERRLOC_POID, PIN_ERR_BAD_ARG, 0, 0, static_cast<int32_t>(needed));
            return;
        }
        // The NUL is copied too, and *lenp then becomes the length without it, which is 20 in the
        // example above.
        std::memcpy(*bufpp, text.c_str(), text.size() + 1);
        *lenp = static_cast<int32_t>(text.size());
    });
}

// A null POID names no object, so it equals only another null one.
PIN_EXPORT int32_t pin_poid_compare(const pin_poid_t* a, const pin_poid_t* b, int32_t, pin_errbuf_t* ebufp) {
    if (cmpin::holdsError(ebufp)) {
        return 0;
    }
    if (a == nullptr || b == nullptr) {
        // A null POID sorts before any non-null one.
        return a == b ? 0 : (a == nullptr ? -1 : 1);
    }
    return cmpin::compareObjects(*a, *b);
}

// Releasing works even while the buffer holds an error: that is when
// callers clean up.
PIN_EXPORT void pin_poid_destroy(pin_poid_t* poidp, pin_errbuf_t*) {
    // Deleting nullptr does nothing, so a null POID may be passed here.
    delete poidp;
}

}  // extern "C"
