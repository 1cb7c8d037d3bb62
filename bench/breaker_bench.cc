#include "breaker_bench.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <deque>
#include <fstream>

#include "pcm.h"
#include "request_fixture.h"
#include "temp_dir.h"

extern "C" void op_zt_pol_custom_opcode(cm_nap_connection_t* connp, int32_t opcode, int32_t flags,
                                        pin_flist_t* in_flistp, pin_flist_t** ret_flistpp,
                                        pin_errbuf_t* ebufp);

namespace fmzt::bench {
namespace {

constexpr int32_t kOpcode = 1234321;

// A data source name that no odbc.ini defines: the first request finds it
// unreachable and opens the breaker; a probe after each window fails at
// once.
const Database kAbsent{"absent", "fmzt_bench_absent", "", "", false, 0, ""};
const Database kAbsentToo{"absent", "fmzt_bench_absent", "", "", true, 0, ""};

void breakerOpen(benchmark::State& state, const RequestFixture& fixture, bool spool) {
    {
        std::ofstream config(fixture.dir() / "zenTavo.cnf", std::ios::app);
        config << "event spool = " << (spool ? (fixture.dir() / "bench.spool").string() : "off") << "\n";
    }
    const test::ScopedCwd cwd(fixture.dir());
    setenv("ZT_PORTAL_PATH", fixture.dir().c_str(), 1);
    cm_nap_connection_t connection{};
    connection.ctx = pcm_context_open();
    long object = 2000000;
    const auto call = [&](const Flist& request) {
        pin_errbuf_t ebuf{};
        pin_flist_t* answer = nullptr;
        op_zt_pol_custom_opcode(&connection, kOpcode, 0, request.get(), &answer, &ebuf);
        pin_flist_destroy(answer, nullptr);
    };
    call(firingRequest(++object));  // opens the breaker
    for (auto _ : state) {
        state.PauseTiming();
        const Flist request = firingRequest(++object);
        state.ResumeTiming();
        call(request);
    }
    pcm_context_close(connection.ctx);
}

}  // namespace

void registerBreakerBenchmarks(const BenchDatabases& databases) {
    // Kept for the run: the benchmarks refer to them. The two folders
    // differ by name only (the engine flag names them).
    static std::deque<RequestFixture> fixtures;
    const RequestFixture& spooling = fixtures.emplace_back(databases.scratch(), kAbsent, 2);
    const RequestFixture& notSpooling = fixtures.emplace_back(databases.scratch(), kAbsentToo, 2);
    for (const auto& [name, fixture, spool] :
         {std::tuple{"request/breaker_open/spool", &spooling, true},
          std::tuple{"request/breaker_open/spool_off", &notSpooling, false}}) {
        benchmark::RegisterBenchmark(name, [fixture = fixture, spool = spool](
                                               benchmark::State& s) { breakerOpen(s, *fixture, spool); })
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
    }
}

}  // namespace fmzt::bench
