#include "pipeline_bench.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <deque>
#include <optional>

#include "Event/event_store.h"
#include "FmEvent/connector_settings.h"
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

long nextObjectId() {
    static long id = 1000000;
    return ++id;
}

// Runs the benchmark body inside the request's folder, as the host would.
class InRequestFolder {
public:
    explicit InRequestFolder(const RequestFixture& fixture) : cwd_(fixture.dir()) {
        setenv("ZT_PORTAL_PATH", fixture.dir().c_str(), 1);
    }

private:
    test::ScopedCwd cwd_;
};

struct Loaded {
    ConnectorSettings settings;
    RuleTable rules;
};

Loaded loadFiles() {
    Loaded out;
    readConnectorSettings(out.settings);
    loadRuleTable(out.rules);
    return out;
}

// Steps 1 to 5 and the building of the event, as the pipeline runs them.
std::optional<Event> evaluate(const Loaded& files, pcm_context_t ctx, const pin_flist_t* request) {
    pin_errbuf_t ebuf{};
    if (checkUser(files.settings.zentavoId, request, &ebuf) != UserCheck::kOtherUser) {
        return std::nullopt;
    }
    const std::optional<std::string> objectClass = storableClass(request, &ebuf);
    if (!objectClass) {
        return std::nullopt;
    }
    RuleSelection selection(kRuleSelectionSize, 0);
    selectByClass(selection, files.rules, *objectClass);
    determineAction(selection, files.rules, request, &ebuf);
    filterOnConstraints(selection, files.rules, ctx, request, &ebuf);
    const std::optional<int32_t> rule = firstSelectedRule(selection, files.rules);
    return rule ? buildEvent(files.rules, *rule, request, &ebuf) : std::nullopt;
}

void wholeRequest(benchmark::State& state, const RequestFixture& fixture, bool fires) {
    InRequestFolder folder(fixture);
    cm_nap_connection_t connection{};
    connection.ctx = pcm_context_open();
    Flist quiet = quietRequest();
    for (auto _ : state) {
        Flist firing;
        if (fires) {
            state.PauseTiming();
            firing = firingRequest(nextObjectId());
            state.ResumeTiming();
        }
        pin_errbuf_t ebuf{};
        pin_flist_t* answer = nullptr;
        op_zt_pol_custom_opcode(&connection, kOpcode, 0, fires ? firing.get() : quiet.get(), &answer, &ebuf);
        pin_flist_destroy(answer, nullptr);
        if (PIN_ERR_IS_ERR(&ebuf)) {
            state.SkipWithError("the module answered with an error");
            break;
        }
    }
    pcm_context_close(connection.ctx);
}

void readFiles(benchmark::State& state, const RequestFixture& fixture) {
    InRequestFolder folder(fixture);
    for (auto _ : state) {
        benchmark::DoNotOptimize(loadFiles());
    }
}

void evaluateRules(benchmark::State& state, const RequestFixture& fixture, bool fires, int32_t logLevel) {
    InRequestFolder folder(fixture);
    const Loaded files = loadFiles();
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
    const Database& d = fixture.database();
    EventStore& store = EventStore::instance();
    for (auto _ : state) {
        store.replaceSettings(d.dsn, d.user, d.password, "TAVO_EVENTS");
        bool ok = store.connect();
        if (ok && fires) {
            Event event;
            event.objName = "Account";
            event.objVerb = "Update";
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
    benchmark::RegisterBenchmark(name.c_str(), body)->UseRealTime()->Unit(benchmark::kMicrosecond);
}

}  // namespace

void registerPipelineBenchmarks(const BenchDatabases& databases) {
    // Kept for the run: the benchmarks refer to them.
    static std::deque<RequestFixture> fixtures;
    for (const bool postgres : {false, true}) {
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
    const RequestFixture& f = fixtures.front();
    add("part/files", [&f](benchmark::State& s) { readFiles(s, f); });
    add("part/evaluate/event", [&f](benchmark::State& s) { evaluateRules(s, f, true, 1); });
    add("part/evaluate/no_event", [&f](benchmark::State& s) { evaluateRules(s, f, false, 1); });
    add("log/evaluate/level3", [&f](benchmark::State& s) { evaluateRules(s, f, true, 3); });
    add("log/record/filtered", [&f](benchmark::State& s) { logRecord(s, f, 1); });
    add("log/record/written", [&f](benchmark::State& s) { logRecord(s, f, 3); });
    add("log/flist/filtered", [&f](benchmark::State& s) { logFlist(s, f, 1); });
    add("log/flist/written", [&f](benchmark::State& s) { logFlist(s, f, 3); });
}

}  // namespace fmzt::bench
