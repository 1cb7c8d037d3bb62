/*
 * Times whole requests through the module's exported entry, in blocks run in two SQLite folders
 * that differ only in whether zenTavo.cnf turns the stats off. Each round runs one block per
 * folder in alternating order. Per-request times are collected over 21 rounds, and the medians and
 * their ratio are printed for quiet and for recording requests.
 */
#include "stats_bench.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "pcm.h"
#include "request_fixture.h"
#include "temp_dir.h"

// The module's entry, from libFmZt.so.
extern "C" void op_zt_pol_custom_opcode(cm_nap_connection_t* connp, int32_t opcode, int32_t flags,
                                        pin_flist_t* in_flistp, pin_flist_t** ret_flistpp,
                                        pin_errbuf_t* ebufp);

namespace fmzt::bench {
namespace {

// An odd count, so the median is the exact middle value: index 10 of 21.
constexpr int kRounds = 21;
constexpr int kQuietBlock = 400;
constexpr int kEventBlock = 100;

long nextStatsObjectId() {
    static long id = 5000000;
    return ++id;
}

// Microseconds per request over a block of requests in the fixture's
// folder; the first request of a block, which reads the other folder's
// files afresh, is not counted.
double blockMicros(const RequestFixture& fixture, bool fires, int requests) {
    const test::ScopedCwd cwd(fixture.dir());
    // Set on every block, because the on and off folders alternate.
    setenv("ZT_PORTAL_PATH", fixture.dir().c_str(), 1);
    cm_nap_connection_t connection{};
    connection.ctx = pcm_context_open();
    const Flist quiet = quietRequest();
    std::vector<Flist> firing;
    // Builds requests + 1 firing flists before the clock starts: index 0 goes to the uncounted
    // first call. A block of 100 builds 101.
    for (int i = 0; fires && i <= requests; ++i) {
        firing.push_back(firingRequest(nextStatsObjectId()));
    }
    const auto call = [&](int i) {
        pin_errbuf_t ebuf{};
        pin_flist_t* answer = nullptr;
        op_zt_pol_custom_opcode(&connection, 1234321, 0, fires ? firing[i].get() : quiet.get(), &answer,
                                &ebuf);
        pin_flist_destroy(answer, nullptr);
        if (PIN_ERR_IS_ERR(&ebuf)) {
            throw std::runtime_error("the module answered with an error");
        }
    };
    call(0);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 1; i <= requests; ++i) {
        call(i);
    }
    const double micros =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    pcm_context_close(connection.ctx);
    // Averages over the counted requests only. Example: 400 quiet requests taking 20000 us give 50
    // us each.
    return micros / requests;
}

double medianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

void printPairedStats(std::ostream& out, const BenchDatabases& databases) {
    const Database& sqlite = databases.find(false, 1000);
    // The fixture folders become scratch/stats_on/request_sqlite_level1 and
    // scratch/stats_off/request_sqlite_level1_nostats.
    const RequestFixture on(databases.scratch() / "stats_on", sqlite);
    const RequestFixture off(databases.scratch() / "stats_off", sqlite, 1, true);
    out << "\nStats on (the default) against off, SQLite, paired: blocks by turns, median us per request of "
        << kRounds << " blocks each\n";
    for (const bool fires : {false, true}) {
        // Recording blocks are shorter, 100 against 400 requests.
        const int block = fires ? kEventBlock : kQuietBlock;
        std::vector<double> onTimes;
        std::vector<double> offTimes;
        for (int round = 0; round < kRounds; ++round) {
            // Which goes first changes every round, so neither always meets
            // what the other left behind.
            if (round % 2 == 0) {
                onTimes.push_back(blockMicros(on, fires, block));
                offTimes.push_back(blockMicros(off, fires, block));
            } else {
                offTimes.push_back(blockMicros(off, fires, block));
                onTimes.push_back(blockMicros(on, fires, block));
            }
        }
        const double onMedian = medianOf(onTimes);
        const double offMedian = medianOf(offTimes);
        char line[160];
        // The last figure is on over off: 52 us against 50 us prints 1.040.
        std::snprintf(line, sizeof line, "  %-24s on %8.2f  off %8.2f  on/off %.3f\n",
                      fires ? "recorded event" : "quiet request", onMedian, offMedian, onMedian / offMedian);
        out << line;
    }
}

}  // namespace fmzt::bench
