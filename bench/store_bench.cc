/*
 * Compares recording one event through EventStore with OdbcFloor's minimal statements in three
 * ways: as Google Benchmark cases per database, as paired medians printed with the growth from
 * 10^3 to 10^5 rows, and as the PostgreSQL statements each path sends for one event. Every event
 * takes a fresh key from one counter, so both paths do the counter, lookup and insert every time.
 */
#include "store_bench.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "Event/database_error.h"
#include "Event/event_store.h"
#include "odbc_floor.h"
#include "sql_session.h"

namespace fmzt::bench {
namespace {

// Every measured event gets a key of its own, so none merges into an
// earlier one: each takes the longest road (counter, lookup, insert).
std::string nextKey(const char* prefix) {
    // One counter serves every prefix, so keys run like "s1", "f2", "s3"; no key repeats across
    // the store and the floor.
    static long counter = 0;
    return std::string(prefix) + std::to_string(++counter);
}

// As a request that records calls the store.
bool recordThroughStore(EventStore& store, const Database& d) {
    // Settings are replaced and the store reconnects on every call, so each timed event includes
    // that work.
    store.replaceSettings(d.dsn, d.user, d.password, "TAVO_EVENTS");
    std::string id;
    return store.connect() && store.setTable("TAVO_CURRENT_EVENT_ID") && store.nextEventId(id) &&
           store.setTable("TAVO_EVENTS") &&
           store.sendEvent(id, "Account", nextKey("s"), "Update", "3", "bench");
}

void storeBenchmark(benchmark::State& state, const Database& d) {
    // A store of its own is made for each run, outside the timed loop.
    EventStore store;
    for (auto _ : state) {
        if (!recordThroughStore(store, d)) {
            state.SkipWithError("the store failed to record (its log says why)");
            break;
        }
    }
}

void floorBenchmark(benchmark::State& state, const Database& d) {
    // The floor connects and prepares before the loop, so that work is not timed. A DatabaseError
    // from the constructor or from any event ends the run with its message.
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
        // The lambda keeps a pointer to the database, copied per registration, so each case reads
        // its own entry of databases.all().
        benchmark::RegisterBenchmark(("store/" + d.label).c_str(),
                                     [database](benchmark::State& s) { storeBenchmark(s, *database); })
            ->Iterations(kEventsPerBenchmark)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("floor/" + d.label).c_str(),
                                     [database](benchmark::State& s) { floorBenchmark(s, *database); })
            ->Iterations(kEventsPerBenchmark)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
    }
}

namespace {

// The server log's lines from offset on that show a statement.
std::string statementsSince(const std::filesystem::path& log, std::streamoff offset) {
    std::ifstream in(log);
    in.seekg(offset);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        const std::size_t at = line.find("LOG:  ");
        if (at != std::string::npos) {
            out += "  " + line.substr(at + 6) + "\n";
        }
    }
    return out;
}

// The second of two events recorded through record, as the server logs it.
std::string loggedEvent(const std::filesystem::path& log, const std::function<void()>& record) {
    // The first call takes any one-time work, such as the floor's connection and prepares, so the
    // offset taken afterwards leaves only the second event's statements.
    record();
    const auto offset = static_cast<std::streamoff>(std::filesystem::file_size(log));
    record();
    return statementsSince(log, offset);
}

}  // namespace

void printStatementLog(std::ostream& out, const BenchDatabases& databases) {
    const Database& d = databases.find(true, 1000);
    test::SqlSession admin(d.adminConnectionString);
    // The log file is taken as server.log beside the server's data directory, read from the admin
    // session.
    const std::filesystem::path log =
        std::filesystem::path(*admin.query("SHOW data_directory")[0][0]).parent_path() / "server.log";
    // Taken up by the sessions that start from now on.
    admin.execute(std::string("ALTER ROLE ") + d.user + " SET log_statement = 'all'");
    EventStore store;
    const std::string viaStore = loggedEvent(log, [&] { recordThroughStore(store, d); });
    std::unique_ptr<OdbcFloor> floor;
    const std::string viaFloor = loggedEvent(log, [&] {
        if (!floor) {
            floor = std::make_unique<OdbcFloor>(d);
        }
        floor->recordEvent(nextKey("f"));
    });
    // The role setting is reset once both paths are logged, so later sessions stop logging every
    // statement.
    admin.execute(std::string("ALTER ROLE ") + d.user + " RESET log_statement");
    out << "\nStatements that reach PostgreSQL for one recorded event (" << d.label << ")\nstore:\n"
        << viaStore << "floor:\n"
        << viaFloor;
}

namespace {

double medianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double millisOf(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Formats into a 32-byte buffer with the given printf pattern; the default gives three decimals.
std::string fixed(double value, const char* pattern = "%.3f") {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}

}  // namespace

void printPairedEvents(std::ostream& out, const BenchDatabases& databases) {
    constexpr int kWarmUp = 20;
    out << "\nRecording one event, paired: store and floor by turns, median ms of " << kEventsPerBenchmark
        << " each\n";
    std::map<std::string, std::pair<double, double>> medians;
    for (const Database& d : databases.all()) {
        EventStore store;
        // Both the store and the floor are built before the warm-up, so their setup falls outside
        // every timed event.
        OdbcFloor floor(d);
        const auto viaStore = [&] {
            if (!recordThroughStore(store, d)) {
                throw DatabaseError("the store failed to record (its log says why)\n");
            }
        };
        const auto viaFloor = [&] { floor.recordEvent(nextKey("f")); };
        for (int i = 0; i < kWarmUp; ++i) {
            viaStore();
            viaFloor();
        }
        std::vector<double> storeTimes;
        std::vector<double> floorTimes;
        for (int i = 0; i < kEventsPerBenchmark; ++i) {
            // Which goes first changes every round, so neither always meets
            // what the other left behind (a checkpoint, a cache).
            if (i % 2 == 0) {
                storeTimes.push_back(millisOf(viaStore));
                floorTimes.push_back(millisOf(viaFloor));
            } else {
                floorTimes.push_back(millisOf(viaFloor));
                storeTimes.push_back(millisOf(viaStore));
            }
        }
        // The pair is ordered floor first, store second; the ratio line below depends on that
        // order.
        medians[d.label] = {medianOf(floorTimes), medianOf(storeTimes)};
        const auto& [f, st] = medians[d.label];
        out << "  " << d.label << ": floor " << fixed(f) << ", store " << fixed(st) << ", store/floor "
            << fixed(st / f, "%.2f") << "\n";
    }
    // Looks up the labels "<engine>/1e3" and "<engine>/1e5". Example: a pg floor of 2.0 ms at 10^5
    // against 1.0 ms at 10^3 prints 2.00.
    for (const char* engine : {"sqlite", "pg"}) {
        const auto& small = medians[std::string(engine) + "/1e3"];
        const auto& large = medians[std::string(engine) + "/1e5"];
        out << "  " << engine << " 10^5/10^3: floor " << fixed(large.first / small.first, "%.2f")
            << ", store " << fixed(large.second / small.second, "%.2f") << "\n";
    }
}

}  // namespace fmzt::bench
