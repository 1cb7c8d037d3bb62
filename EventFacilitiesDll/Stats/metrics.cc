/*
 * Holds the names, help texts and labels shown for each Counter and Histogram, in tables indexed
 * by the enum values; counterInfo and histogramInfo each look up one entry.
 */
#include "Stats/metrics.h"

namespace fmzt::stats {
namespace {

constexpr const char* kRequestsHelp = "Requests of the custom opcode, by how they ended.";
constexpr const char* kEventsHelp =
    "Events by what became of them: recorded as a new row, merged into a pending row, spooled, replayed "
    "from the spool, or lost.";

// Row i describes the Counter whose value is i, so the rows follow the enum's order: the five
// "requests" rows share a metric and differ by their "outcome" label, the two store_retries rows
// by "operation", and the rows with null labels are shown without a label.
constexpr std::array<CounterInfo, kCounterCount> kCounters = {{
    {"requests", kRequestsHelp, "outcome", "no_rule"},
    {"requests", kRequestsHelp, "outcome", "connector_change"},
    {"requests", kRequestsHelp, "outcome", "event"},
    {"requests", kRequestsHelp, "outcome", "host_error"},
    {"requests", kRequestsHelp, "outcome", "not_examined"},
    {"events", kEventsHelp, "result", "recorded"},
    {"events", kEventsHelp, "result", "merged"},
    {"events", kEventsHelp, "result", "spooled"},
    {"events", kEventsHelp, "result", "replayed"},
    {"events", kEventsHelp, "result", "lost"},
    {"store_connects", "Connections the event store opened.", nullptr, nullptr},
    {"store_reconnects", "Connections the event store opened again after losing one.", nullptr, nullptr},
    {"store_retries", "Store operations started over after another writer changed the row first.",
     "operation", "allocate_id"},
    {"store_retries", "Store operations started over after another writer changed the row first.",
     "operation", "record"},
}};

constexpr std::array<HistogramInfo, kHistogramCount> kHistograms = {{
    {"request_duration_seconds", "Time of a whole request of the custom opcode."},
    {"store_duration_seconds", "Time the event store took to allocate and record one event."},
}};

}  // namespace

// There is no bounds check: counter must be below Counter::kCount, and kCount itself would index
// past the end.
const CounterInfo& counterInfo(Counter counter) {
    return kCounters[static_cast<std::size_t>(counter)];
}

const HistogramInfo& histogramInfo(Histogram histogram) {
    return kHistograms[static_cast<std::size_t>(histogram)];
}

}  // namespace fmzt::stats
