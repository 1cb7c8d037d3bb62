/*
 * Checks the host library's POID text form: pin_poid_from_str reads four blank-separated tokens
 * (database, type, id, revision), and pin_poid_to_str writes them back in a plain form. Reading
 * either returns a POID and moves the end pointer past what it read, or returns null with
 * PIN_ERR_BAD_POID and end set back to the start. Writing never touches bytes past the given
 * length, and on failure it reports the size it needed. pin_poid_compare is checked for ignoring
 * the revision and for giving opposite results when its arguments are swapped. Each case starts
 * from a fresh error buffer from clearBuffer, so one failure cannot leak into the next.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host_values.h"

namespace fmzt::test {
namespace {

// Reads text as a POID and writes it back; "" when it was refused.
std::string roundTrip(const char* text, pin_errbuf_t& ebuf) {
    // A null end pointer is passed because only the POID matters here; a refused text yields null
    // and the function returns the empty string, which no accepted case expects.
    PoidPtr read(pin_poid_from_str(text, nullptr, &ebuf));
    if (!read) {
        return "";
    }
    char buffer[PIN_POID_STR_SIZE];
    char* bufp = buffer;
    // len goes in as the room in buffer and comes back as the length written, which must equal
    // strlen, so it never counts the terminator.
    int32_t len = sizeof buffer;
    pin_poid_to_str(read.get(), &bufp, &len, &ebuf);
    EXPECT_EQ(len, static_cast<int32_t>(std::strlen(buffer))) << text;
    return buffer;
}

// Blanks, tabs and newlines around and between tokens collapse to single spaces. A one-group
// database and a bare "/" type are accepted. Id and revision span the signed 64-bit range,
// including the minimum as a negative id.
TEST(PoidText, AcceptedTextsReadBackInTheirPlainForm) {
    struct Case {
        const char* text;
        const char* written;
    } cases[] = {
        {"0.0.0.1 /account 12345 0", "0.0.0.1 /account 12345 0"},
        {"  0.0.0.1\t/service/ip   -7 3 \n", "0.0.0.1 /service/ip -7 3"},
        {"1 / 0 0", "1 / 0 0"},
        {"0.0.0.1 /account 9223372036854775807 9223372036854775807",
         "0.0.0.1 /account 9223372036854775807 9223372036854775807"},
        {"0.0.0.1 /account -9223372036854775808 0", "0.0.0.1 /account -9223372036854775808 0"},
    };
    for (const Case& c : cases) {
        pin_errbuf_t ebuf = clearBuffer();
        EXPECT_EQ(roundTrip(c.text, ebuf), c.written) << c.text;
        EXPECT_FALSE(PIN_ERR_IS_ERR(&ebuf)) << c.text;
    }
}

// Each text must be refused with PIN_ERR_BAD_POID. The cases cover wrong token counts, a type
// without its slash, database groups that are empty or not numeric, ids with stray characters or a
// leading plus, a negative revision, an id one past the 64-bit maximum, and type names carrying
// escaped raw bytes.
TEST(PoidText, MalformedTextsAreRefused) {
    const char* cases[] = {
        "",
        "   ",
        "0.0.0.1 /account 12345",          // three tokens
        "0.0.0.1 /account 12345 0 extra",  // five tokens
        "0.0.0.1 account 12345 0",         // type without '/'
        "0..0.1 /account 12345 0",         // empty database group
        "0.0.0. /account 12345 0",
        ".0 /account 1 0",
        "db /account 1 0",
        "0.0.0.1 /account 12x45 0",
        "0.0.0.1 /account +12345 0",
        "0.0.0.1 /account 12345 -1",               // negative revision
        "0.0.0.1 /account 9223372036854775808 0",  // id overflows
        "0.0.0.1 /acc\x01unt 1 0",
        "0.0.0.1 /acc\xe9unt 1 0",
    };
    for (const char* text : cases) {
        pin_errbuf_t ebuf = clearBuffer();
        // end starts at a non-null dummy address, so the check below proves the call rewound it to
        // the start of the text instead of leaving it untouched.
        char* end = reinterpret_cast<char*>(1);
        EXPECT_EQ(PoidPtr(pin_poid_from_str(text, &end, &ebuf)), nullptr) << '"' << text << '"';
        EXPECT_EQ(ebuf.code, PIN_ERR_BAD_POID) << text;
        EXPECT_EQ(end, text) << text;
    }
}

// The trailing blank is consumed as well, so end lands on the terminator.
TEST(PoidText, EndPointsPastTheReadText) {
    pin_errbuf_t ebuf = clearBuffer();
    const char* text = "0.0.0.1 /account 1 0 ";
    char* end = nullptr;
    PoidPtr read(pin_poid_from_str(text, &end, &ebuf));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(end, text + std::strlen(text));
}

// The text "0.0.0.1 /account 12345 0" has 24 characters and needs 25 bytes.
TEST(PoidText, ToStrNeverWritesPastTheGivenLength) {
    PoidPtr account = poid("0.0.0.1 /account 12345 0");
    // Rooms 0 to 26 straddle the 25 bytes needed. Every byte from index room onward starts as '#'
    // and must stay so, which proves nothing is written past len.
    for (int32_t room = 0; room <= 26; ++room) {
        char buffer[40];
        std::memset(buffer, '#', sizeof buffer);
        char* bufp = buffer;
        int32_t len = room;
        pin_errbuf_t ebuf = clearBuffer();
        pin_poid_to_str(account.get(), &bufp, &len, &ebuf);
        for (size_t guard = static_cast<size_t>(room); guard < sizeof buffer; ++guard) {
            ASSERT_EQ(buffer[guard], '#') << "room " << room << ", byte " << guard;
        }
        // From 25 bytes the text fits with its terminator, and len comes back as 24, the length
        // without it.
        if (room >= 25) {
            EXPECT_FALSE(PIN_ERR_IS_ERR(&ebuf)) << room;
            EXPECT_STREQ(buffer, "0.0.0.1 /account 12345 0");
            EXPECT_EQ(len, 24);
        } else {
            // With too little room the call reports PIN_ERR_BAD_ARG, puts the needed size in value
            // and sets len to 0. If there is at least one byte, it leaves an empty string; with
            // room 0 not even the first byte may be written.
            EXPECT_EQ(ebuf.code, PIN_ERR_BAD_ARG) << room;
            EXPECT_EQ(ebuf.value, 25) << "the size needed";
            EXPECT_EQ(len, 0);
            if (room > 0) {
                EXPECT_EQ(buffer[0], '\0') << room;
            }
        }
    }
}

// Revision and blank differences do not matter, but database, type or id differences do. The
// swapped call must give the negated result, so the ordering is antisymmetric.
TEST(PoidCompare, SameObjectWhateverTheRevision) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"0.0.0.1 /account 1 0", "0.0.0.1 /account 1 0", true},
        {"0.0.0.1 /account 1 0", "0.0.0.1 /account 1 17", true},
        {"0.0.0.1 /account 1 0", " 0.0.0.1  /account 1 0 ", true},
        {"0.0.0.1 /account 1 0", "0.0.0.2 /account 1 0", false},
        {"0.0.0.1 /account 1 0", "0.0.0.1 /accounts 1 0", false},
        {"0.0.0.1 /account 1 0", "0.0.0.1 /account -1 0", false},
    };
    for (const Case& c : cases) {
        pin_errbuf_t ebuf = clearBuffer();
        PoidPtr a = poid(c.a);
        PoidPtr b = poid(c.b);
        const int32_t forward = pin_poid_compare(a.get(), b.get(), 0, &ebuf);
        const int32_t backward = pin_poid_compare(b.get(), a.get(), 0, &ebuf);
        EXPECT_EQ(forward == 0, c.same) << c.a << " vs " << c.b;
        EXPECT_EQ(forward, -backward) << c.a << " vs " << c.b;
        EXPECT_FALSE(PIN_ERR_IS_ERR(&ebuf));
    }
}

// Two null POIDs compare equal, while a null against a real POID is unequal in either order.
TEST(PoidCompare, NullEqualsOnlyNull) {
    pin_errbuf_t ebuf = clearBuffer();
    PoidPtr a = poid("0.0.0.1 /account 1 0");
    EXPECT_EQ(pin_poid_compare(nullptr, nullptr, 0, &ebuf), 0);
    EXPECT_NE(pin_poid_compare(a.get(), nullptr, 0, &ebuf), 0);
    EXPECT_NE(pin_poid_compare(nullptr, a.get(), 0, &ebuf), 0);
}

}  // namespace
}  // namespace fmzt::test
