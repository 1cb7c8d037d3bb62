/*
 * Registers Google Benchmark cases that time a request two ways: whole, through the module's
 * exported entry, and in parts. The parts are reading the configuration and rule table, evaluating
 * the rules, the store's database work, a hand-written floor of the evaluation, and host logging
 * at thresholds 1 and 3. Each case runs in a RequestFixture's folder. Firing cases take a fresh
 * object id so that every recorded event has a key of its own. Cases that change the log level set
 * it back to 1 when they finish.
 */
#include "pipeline_bench.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <deque>
#include <optional>

#include "Event/event_store.h"
#include "FmEvent/connector_settings.h"
#include "FmEvent/pipeline.h"
#include "FmEvent/rule_table.h"
#include "FmEvent/steps.h"
#include "pcm.h"
#include "request_fixture.h"
#include "temp_dir.h"

// The module's entry, from libFmZt.so.
extern "C" void op_zt_pol_custom_opcode(cm_nap_connection_t* connp, int32_t opcode, int32_t flags,
                                        pin_flist_t* in_flistp, pin_flist_t** ret_flistpp,
                                        pin_errbuf_t* ebufp);

namespace fmzt::bench {
namespace {

constexpr int32_t kOpcode = 1234321;
constexpr int kFloorRules = 64;

// Ids start at 1000001 and rise by one per call, across every case in the process, so no two
// firing requests share an object.
long nextObjectId() {
    static long id = 1000000;
    return ++id;
}

// Runs the benchmark body inside the request's folder, as the host would.
class InRequestFolder {
public:
    // The working-directory change lasts as long as this object. ZT_PORTAL_PATH is overwritten
    // with the same folder.
    explicit InRequestFolder(const RequestFixture& fixture) : cwd_(fixture.dir()) {
        setenv("ZT_PORTAL_PATH", fixture.dir().c_str(), 1);
    }

private:
    test::ScopedCwd cwd_;
};

struct Loaded {
    std::shared_ptr<const ConnectorSettings> settings;
    std::shared_ptr<const RuleTable> rules;
};

// Reads both files using the caller's working directory and environment, which is why every caller
// enters the fixture's folder first.
Loaded loadFiles() {
    return {readConnectorSettings(), loadRuleTable()};
}

// Steps 1 to 6 up to the event, as the pipeline runs them.
std::optional<Event> evaluate(const Loaded& files, pcm_context_t ctx, const pin_flist_t* request) {
    pin_errbuf_t ebuf{};
    // Uses a fresh error buffer on each call and keeps only the event from runSteps' result; the
    // event is empty when no rule fired.
    return runSteps(*files.settings, *files.rules, ctx, request, &ebuf).event;
}

// The floor of an evaluation: the lookups and comparisons of the table's
// 512 constraints (64 rules of 8 comparisons of 1:0-2:0-n;3), written
// straight against the host library with nothing parsed, each rule
// stopping at its first failing constraint as step 5 does. True when a
// rule's constraints all hold.
bool floorEvaluation(const pin_flist_t* request) {
    // Array fields 1 and 2 form the 1:0-2:0 path that every constraint starts with; c.field is
    // then read as an enum at element 0 of the inner array.
    const pin_fld_num_t outer = PIN_MAKE_FLD(PIN_FLDT_ARRAY, 1);
    const pin_fld_num_t inner = PIN_MAKE_FLD(PIN_FLDT_ARRAY, 2);
    struct Comparison {
        int32_t field;
        bool below;  // "< reference" instead of "> reference"
        uint32_t reference;
    };
    // Mirrors the fixture's constraint cell: fields 3 to 9 must be above 0, then field 3 must be
    // below 9.
    static constexpr Comparison kComparisons[] = {{3, false, 0}, {4, false, 0}, {5, false, 0}, {6, false, 0},
                                                  {7, false, 0}, {8, false, 0}, {9, false, 0}, {3, true, 9}};
    bool fired = false;
    for (int rule = 0; rule < kFloorRules; ++rule) {
        bool holds = true;
        for (const Comparison& c : kComparisons) {
            pin_errbuf_t ebuf{};
            // The path is walked again for every comparison rather than once per request, so each
            // of the 512 comparisons pays for three lookups.
            const auto* element =
                static_cast<const pin_flist_t*>(pini_flist_get(request, outer, 0, 0, 0, &ebuf));
            const auto* nested =
                static_cast<const pin_flist_t*>(pini_flist_get(element, inner, 0, 0, 0, &ebuf));
            const auto* value = static_cast<const uint32_t*>(
                pini_flist_get(nested, PIN_MAKE_FLD(PIN_FLDT_ENUM, c.field), 0, 0, 0, &ebuf));
            // An error, a missing field or a failed comparison ends the rule. The quiet request
            // has field 3 at 9, so 9 < 9 fails on the eighth comparison after seven have passed.
            // The firing request has field 3 at 5, so every comparison holds.
            if (PIN_ERR_IS_ERR(&ebuf) || value == nullptr ||
                !(c.below ? *value < c.reference : *value > c.reference)) {
                holds = false;
                break;
            }
        }
        // All 64 rules run even after one holds, so both requests pay for every rule.
        fired |= holds;
    }
    return fired;
}

void evaluationFloor(benchmark::State& state, bool fires) {
    // Built once, outside the timed loop; floorEvaluation only reads it.
    Flist request = fires ? firingRequest(nextObjectId()) : quietRequest();
    for (auto _ : state) {
        if (floorEvaluation(request.get()) != fires) {
            state.SkipWithError("the floor did not decide as the benchmark expects");
            break;
        }
    }
}

void wholeRequest(benchmark::State& state, const RequestFixture& fixture, bool fires) {
    InRequestFolder folder(fixture);
    cm_nap_connection_t connection{};
    connection.ctx = pcm_context_open();
    Flist quiet = quietRequest();
    for (auto _ : state) {
        Flist firing;
        if (fires) {
            // A new firing request is built in each iteration, with the clock paused, so each
            // iteration records an event under a new object instead of repeating one already
            // recorded.
            state.PauseTiming();
            firing = firingRequest(nextObjectId());
            state.ResumeTiming();
        }
        pin_errbuf_t ebuf{};
        pin_flist_t* answer = nullptr;
        op_zt_pol_custom_opcode(&connection, kOpcode, 0, fires ? firing.get() : quiet.get(), &answer, &ebuf);
        // Destroying the answer inside the timed region counts its cleanup as part of the request.
        pin_flist_destroy(answer, nullptr);
        if (PIN_ERR_IS_ERR(&ebuf)) {
            state.SkipWithError("the module answered with an error");
            break;
        }
    }
    // The context is opened once per case and is closed only after the loop, so its cost is not in
    // the per-request time.
    pcm_context_close(connection.ctx);
}

void readFiles(benchmark::State& state, const RequestFixture& fixture) {
    InRequestFolder folder(fixture);
    for (auto _ : state) {
        // DoNotOptimize keeps the loaded pair from being discarded, so the reading is actually
        // timed.
        benchmark::DoNotOptimize(loadFiles());
    }
}

void evaluateRules(benchmark::State& state, const RequestFixture& fixture, bool fires, int32_t logLevel) {
    InRequestFolder folder(fixture);
    const Loaded files = loadFiles();
    // Checked before the level is changed, so a skipped case leaves the log level untouched.
    if (!files.settings) {
        state.SkipWithError("the configuration does not load");
        return;
    }
    // The level under test applies only to this case; the last line puts it back to 1.
    logTo(fixture.dir(), logLevel);
    const pcm_context_t ctx = pcm_context_open();
    Flist request = fires ? firingRequest(nextObjectId()) : quietRequest();
    for (auto _ : state) {
        const std::optional<Event> event = evaluate(files, ctx, request.get());
        if (event.has_value() != fires) {
            state.SkipWithError("the rule table did not decide as the benchmark expects");
            break;
        }
    }
    pcm_context_close(ctx);
    logTo(fixture.dir(), 1);
}

// What the pipeline asks of the store: settings and connect on every
// request, and for an event the allocation and recording, then close.
void databaseWork(benchmark::State& state, const RequestFixture& fixture, bool fires) {
    // Works on EventStore::instance(), not a store of its own. Its settings are replaced and it
    // reconnects every iteration, and that is part of what is timed.
    const Database& d = fixture.database();
    EventStore& store = EventStore::instance();
    for (auto _ : state) {
        store.replaceSettings(d.dsn, d.user, d.password, "TAVO_EVENTS");
        bool ok = store.connect();
        if (ok && fires) {
            Event event;
            event.objName = "Account";
            event.objVerb = "Update";
            // Example: id 1000005 gives the key "d1000005", a prefix no other case here uses.
            event.objKey = "d" + std::to_string(nextObjectId());
            event.priority = "3";
            event.comment = "bench";
            ok = recordEvent(event);
        }
        if (!ok) {
            state.SkipWithError("the store failed (its log says why)");
            break;
        }
    }
}

void logRecord(benchmark::State& state, const RequestFixture& fixture, int32_t threshold) {
    logTo(fixture.dir(), threshold);
    for (auto _ : state) {
        // Logs a debug-level message. The registered names call threshold 1 "filtered" and
        // threshold 3 "written".
        pin_err_log_msg(PIN_ERR_LEVEL_DEBUG, "objName = |Account|\n", "EventFacilitiesDll/FmEvent", __LINE__);
    }
    logTo(fixture.dir(), 1);
}

void logFlist(benchmark::State& state, const RequestFixture& fixture, int32_t threshold) {
    logTo(fixture.dir(), threshold);
    Flist request = quietRequest();
    for (auto _ : state) {
        pin_log_flist(PIN_ERR_LEVEL_DEBUG, "in_flistp = ", "EventFacilitiesDll/infUtilities", __LINE__,
                      request.get());
    }
    logTo(fixture.dir(), 1);
}

template <typename Body>
void add(const std::string& name, Body body) {
    // Wall-clock time, reported in microseconds, because the work includes database and file waits
    // that CPU time would miss.
    benchmark::RegisterBenchmark(name.c_str(), body)->UseRealTime()->Unit(benchmark::kMicrosecond);
}

}  // namespace

void registerPipelineBenchmarks(const BenchDatabases& databases) {
    // Kept for the run: the benchmarks refer to them.
    static std::deque<RequestFixture> fixtures;
    for (const bool postgres : {false, true}) {
        // A deque's emplace_back leaves earlier elements in place, so references the lambdas have
        // already captured stay valid as more fixtures are added. The SQLite fixture comes first,
        // then the PostgreSQL one.
        const RequestFixture& f = fixtures.emplace_back(databases.scratch(), databases.find(postgres, 1000));
        const std::string engine = postgres ? "pg" : "sqlite";
        for (const bool fires : {true, false}) {
            const std::string outcome = fires ? "/event" : "/no_event";
            add("request/" + engine + outcome,
                [&f, fires](benchmark::State& s) { wholeRequest(s, f, fires); });
            add("part/database/" + engine + outcome,
                [&f, fires](benchmark::State& s) { databaseWork(s, f, fires); });
        }
    }
    // The front is the SQLite fixture at log level 1; the level-3 one is added after it.
    const RequestFixture& f = fixtures.front();
    // The same SQLite folder with its configuration at log level 3.
    const RequestFixture& f3 = fixtures.emplace_back(databases.scratch(), databases.find(false, 1000), 3);
    add("part/files", [&f](benchmark::State& s) { readFiles(s, f); });
    add("part/evaluate/event", [&f](benchmark::State& s) { evaluateRules(s, f, true, 1); });
    add("part/evaluate/no_event", [&f](benchmark::State& s) { evaluateRules(s, f, false, 1); });
    // The floor needs no fixture; it reads only the request that the case builds.
    add("floor/evaluate/event", [](benchmark::State& s) { evaluationFloor(s, true); });
    add("floor/evaluate/no_event", [](benchmark::State& s) { evaluationFloor(s, false); });
    add("log/evaluate/level3", [&f](benchmark::State& s) { evaluateRules(s, f, true, 3); });
    add("log/evaluate/no_event/level3", [&f](benchmark::State& s) { evaluateRules(s, f, false, 3); });
    // Runs the whole request from the folder whose zenTavo.cnf names level 3, so the module sets
    // that level itself.
    add("log/request/no_event/level3", [&f3](benchmark::State& s) { wholeRequest(s, f3, false); });
    add("log/record/filtered", [&f](benchmark::State& s) { logRecord(s, f, 1); });
    add("log/record/written", [&f](benchmark::State& s) { logRecord(s, f, 3); });
    add("log/flist/filtered", [&f](benchmark::State& s) { logFlist(s, f, 1); });
    add("log/flist/written", [&f](benchmark::State& s) { logFlist(s, f, 3); });
}

}  // namespace fmzt::bench
