#include "store_bench.h"

#include <benchmark/benchmark.h>

#include "Event/database_error.h"
#include "Event/event_store.h"
#include "odbc_floor.h"

namespace fmzt::bench {
namespace {

// Every measured event gets a key of its own, so none merges into an
// earlier one: each takes the longest road (lookup, query, insert).
std::string nextKey(const char* prefix) {
    static long counter = 0;
    return std::string(prefix) + std::to_string(++counter);
}

bool recordThroughStore(EventStore& store, const Database& d, bool closeAfter) {
    store.replaceSettings(d.dsn, d.user, d.password, "TAVO_EVENTS");
    std::string id;
    const bool recorded = store.connect() && store.setTable("TAVO_CURRENT_EVENT_ID") &&
                          store.nextEventId(id) && store.setTable("TAVO_EVENTS") &&
                          store.sendEvent(id, "Account", nextKey("s"), "Update", "3", "bench");
    if (recorded && closeAfter) {
        store.close();
    }
    return recorded;
}

void storeBenchmark(benchmark::State& state, const Database& d, bool closeAfter) {
    EventStore store;
    for (auto _ : state) {
        if (!recordThroughStore(store, d, closeAfter)) {
            state.SkipWithError("the store failed to record (its log says why)");
            break;
        }
    }
}

void floorBenchmark(benchmark::State& state, const Database& d) {
    try {
        OdbcFloor floor(d);
        for (auto _ : state) {
            floor.recordEvent(nextKey("f"));
        }
    } catch (const DatabaseError& e) {
        state.SkipWithError(e.what());
    }
}

}  // namespace

void registerStoreBenchmarks(const BenchDatabases& databases) {
    for (const Database& d : databases.all()) {
        const Database* database = &d;
        for (const auto& [name, closeAfter] : {std::pair{"store/", true}, std::pair{"store_open/", false}}) {
            const bool close = closeAfter;
            benchmark::RegisterBenchmark(
                (name + d.label).c_str(),
                [database, close](benchmark::State& s) { storeBenchmark(s, *database, close); })
                ->Iterations(kEventsPerBenchmark)
                ->UseRealTime()
                ->Unit(benchmark::kMicrosecond);
        }
        benchmark::RegisterBenchmark(("floor/" + d.label).c_str(),
                                     [database](benchmark::State& s) { floorBenchmark(s, *database); })
            ->Iterations(kEventsPerBenchmark)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
    }
}

}  // namespace fmzt::bench
