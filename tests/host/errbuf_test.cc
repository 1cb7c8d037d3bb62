/*
 * Tests the error buffer. Clearing zeroes its 64 bytes. pin_errbuf_set_site turns a call-site file
 * name into an integer index stored with the line, and pin_errbuf_file_name turns the index back
 * into the name. One name always gets one index, even when threads intern names at the same time.
 * Once an error is set, later errors and later call sites leave the buffer as it was.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host_values.h"

namespace fmzt::test {
namespace {

TEST(ErrorBuffer, ClearZeroesAllSixtyFourBytes) {
    pin_errbuf_t ebuf;
    // Filling with 0xA5 first means any byte the clear misses shows up as nonzero.
    std::memset(&ebuf, 0xA5, sizeof ebuf);
    pin_errbuf_clear(&ebuf);
    const unsigned char zeros[64] = {};
    EXPECT_EQ(std::memcmp(&ebuf, zeros, sizeof zeros), 0);
}

TEST(ErrorBuffer, CallSiteFileComesBackFromItsIndex) {
    pin_errbuf_t ebuf = clearBuffer();
    pin_errbuf_set_site(&ebuf, "EventFacilitiesDll/FmEvent", 120);
    EXPECT_EQ(ebuf.line, 120);
    EXPECT_STREQ(pin_errbuf_file_name(ebuf.file), "EventFacilitiesDll/FmEvent");

    pin_errbuf_t other = clearBuffer();
    pin_errbuf_set_site(&other, "EventFacilitiesDll/FmEvent", 7);
    // The same name gives the same index whatever the line.
    EXPECT_EQ(other.file, ebuf.file) << "one name, one index";
    pin_errbuf_set_site(&other, "EventFacilitiesDll/Event", 7);
    EXPECT_NE(other.file, ebuf.file);
    EXPECT_STREQ(pin_errbuf_file_name(other.file), "EventFacilitiesDll/Event");
}

TEST(ErrorBuffer, NoNameForZeroOrUnknownIndex) {
    // Index 0, negative indexes and never-assigned indexes all give "", not null.
    EXPECT_STREQ(pin_errbuf_file_name(0), "");
    EXPECT_STREQ(pin_errbuf_file_name(-3), "");
    EXPECT_STREQ(pin_errbuf_file_name(INT32_MAX), "");
    pin_errbuf_t ebuf = clearBuffer();
    pin_errbuf_set_site(&ebuf, nullptr, 5);
    // A null name stores index 0, which reads back as "".
    EXPECT_EQ(ebuf.file, 0);
}

TEST(ErrorBuffer, ThreadsInterningTheSameNamesAgreeOnIndexes) {
    constexpr int threads = 4;
    constexpr int names = 50;
    std::vector<std::vector<int32_t>> seen(threads, std::vector<int32_t>(names));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t, &seen] {
            for (int n = 0; n < names; ++n) {
                pin_errbuf_t ebuf = clearBuffer();
                // Thread t starts at offset 7·t, so the threads meet the same names in different
                // orders and race to intern them first.
                const std::string name = "threaded/name" + std::to_string((n + t * 7) % names);
                pin_errbuf_set_site(&ebuf, name.c_str(), n);
                // Results are stored by name number, not by loop step, so the rows can be compared
                // across threads.
                seen[t][(n + t * 7) % names] = ebuf.file;
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    for (int n = 0; n < names; ++n) {
        for (int t = 1; t < threads; ++t) {
            EXPECT_EQ(seen[t][n], seen[0][n]) << "name " << n;
        }
        // EXPECT_EQ against a std::string compares the text, not the pointer.
        EXPECT_EQ(pin_errbuf_file_name(seen[0][n]), "threaded/name" + std::to_string(n));
    }
}

TEST(ErrorBuffer, FirstErrorAndItsCallSiteStay) {
    pin_errbuf_t ebuf = clearBuffer();
    pin_errbuf_set_site(&ebuf, "first.cc", 10);
    pin_set_err(&ebuf, PIN_ERRLOC_FM, PIN_ERRCLASS_SYSTEM_DETERMINATE, PIN_ERR_BAD_OPCODE, 0, 0, 99);
    // A site set after the error is ignored, so the line stays 10 and the file stays "first.cc".
    pin_errbuf_set_site(&ebuf, "later.cc", 20);
    pin_set_err(&ebuf, PIN_ERRLOC_FLIST, 1, PIN_ERR_NOT_FOUND, 1, 2, 3);

    EXPECT_EQ(ebuf.location, PIN_ERRLOC_FM);
    EXPECT_EQ(ebuf.errclass, PIN_ERRCLASS_SYSTEM_DETERMINATE);
    EXPECT_EQ(ebuf.code, PIN_ERR_BAD_OPCODE);
    EXPECT_EQ(ebuf.value, 99);
    EXPECT_EQ(ebuf.line, 10);
    EXPECT_STREQ(pin_errbuf_file_name(ebuf.file), "first.cc");
    EXPECT_TRUE(PIN_ERR_IS_ERR(&ebuf));
}

}  // namespace
}  // namespace fmzt::test
