/*
 * Prints, for SQLite and PostgreSQL at 1000 rows, the median time to record one event two ways.
 * One records it straight through an EventStore. The other first adds it to an EventSpool, then
 * records it, then removes it from the spool. After a warm-up the two ways alternate event by
 * event, each event with a key of its own, and any failing step throws.
 */
#include "spool_first_bench.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Event/event_spool.h"
#include "Event/event_store.h"
#include "store_bench.h"

namespace fmzt::bench {
namespace {

// Gives "spool-first 1", "spool-first 2", and so on, one counter shared by both ways, so no key
// repeats.
std::string nextKey() {
    static long counter = 0;
    return "spool-first " + std::to_string(++counter);
}

// The chain stops at the first step that returns false, and that step's log holds the reason.
bool record(EventStore& store, const Database& d, const std::string& key) {
    store.replaceSettings(d.dsn, d.user, d.password, "TAVO_EVENTS");
    std::string id;
    return store.connect() && store.setTable("TAVO_CURRENT_EVENT_ID") && store.nextEventId(id) &&
           store.setTable("TAVO_EVENTS") && store.sendEvent(id, "Account", key, "Update", "3", "bench");
}

double millisOf(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// For an even count, this takes the upper of the two middle values: four values give index 2.
double medianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

void printSpoolFirst(std::ostream& out, const BenchDatabases& databases) {
    constexpr int kWarmUp = 20;
    out << "\nSpool-first: each event added to the spool before it is recorded and removed after, "
           "against recording it as shipped; by turns, median ms of "
        << kEventsPerBenchmark << " each\n";
    for (const bool postgres : {false, true}) {
        const Database& d = databases.find(postgres, 1000);
        EventStore store;
        // The file name turns the bool into a digit, giving spool-first-0.spool for SQLite and
        // spool-first-1.spool for PostgreSQL.
        EventSpool spool(
            (databases.scratch() / ("spool-first-" + std::to_string(postgres) + ".spool")).string());
        const auto asShipped = [&] {
            if (!record(store, d, nextKey())) {
                throw std::runtime_error("the store failed to record (its log says why)");
            }
        };
        const auto spoolFirst = [&] {
            SpooledEvent e;
            e.dataSource = d.dsn;
            e.objName = "Account";
            e.objKey = nextKey();
            e.objVerb = "Update";
            e.priority = "3";
            e.comment = "bench";
            // The spool's own number of the event: the newest one.
            const auto waiting = spool.add(e) ? spool.oldest(d.dsn, 1) : std::nullopt;
            // A failed add, an empty read, a failed record or a failed remove all end the run with
            // the spool's last error.
            if (!waiting || waiting->empty() || !record(store, d, e.objKey) ||
                !spool.remove(waiting->front().id)) {
                throw std::runtime_error("spool-first failed: " + spool.lastError());
            }
        };
        // Twenty untimed rounds of each way come first, before the timed ones.
        for (int i = 0; i < kWarmUp; ++i) {
            asShipped();
            spoolFirst();
        }
        std::vector<double> shippedTimes;
        std::vector<double> spoolTimes;
        for (int i = 0; i < kEventsPerBenchmark; ++i) {
            // Even rounds time the plain record first, odd rounds the spool-first one first, so
            // neither always runs second.
            if (i % 2 == 0) {
                shippedTimes.push_back(millisOf(asShipped));
                spoolTimes.push_back(millisOf(spoolFirst));
            } else {
                spoolTimes.push_back(millisOf(spoolFirst));
                shippedTimes.push_back(millisOf(asShipped));
            }
        }
        const double shipped = medianOf(shippedTimes);
        const double first = medianOf(spoolTimes);
        char line[160];
        // The last figure is spool-first over as-shipped: 2.0 ms against 1.6 ms prints 1.25.
        std::snprintf(line, sizeof line,
                      "  %s: as shipped %.3f, spool-first %.3f, spool-first/as shipped %.2f\n",
                      d.label.c_str(), shipped, first, first / shipped);
        out << line;
    }
}

}  // namespace fmzt::bench
