// What the module counts, in one place: the counters, the two histograms
// and their buckets, with the names and help texts the tools show. The
// stats files store the values in this order, so a new metric goes at the
// end of its list together with a new kStatsFormatVersion.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace fmzt::stats {

enum class Counter : std::size_t {
    // Requests by how they ended.
    kRequestNoRule,           // no rule left after the steps
    kRequestConnectorChange,  // the connector's own change, skipped
    kRequestEvent,            // a rule fired
    kRequestError,            // the host got an error
    kRequestNotExamined,      // the store was away and no spool: not looked at
    // What became of events, fresh or replayed from the spool.
    kEventRecorded,  // a new row of TAVO_EVENTS
    kEventMerged,    // absorbed by a pending row
    kEventSpooled,
    kEventReplayed,  // a spooled event that reached the store
    kEventLost,      // not recorded anywhere
    // The event store.
    kStoreConnect,          // a connection opened
    kStoreReconnect,        // opened again after the connection was lost
    kStoreAllocationRetry,  // an identifier allocation started over after a conflict
    kStoreRecordingRetry,   // a recording started over after a conflict
    kCount
};
inline constexpr std::size_t kCounterCount = static_cast<std::size_t>(Counter::kCount);

enum class Histogram : std::size_t {
    kRequest,  // the whole request, from the entry to the answer
    kStore,    // allocating and recording one event, retries included
    kCount
};
inline constexpr std::size_t kHistogramCount = static_cast<std::size_t>(Histogram::kCount);

// Upper bounds of the buckets in microseconds, from 10 µs to 10 s; a last
// bucket holds everything slower.
inline constexpr std::array<uint64_t, 19> kBucketBoundsUs = {
    10,    25,    50,     100,    250,    500,     1000,    2500,    5000,    10000,
    25000, 50000, 100000, 250000, 500000, 1000000, 2500000, 5000000, 10000000};
inline constexpr std::size_t kBucketCount = kBucketBoundsUs.size() + 1;

// Database errors are counted by the class of their SQLSTATE (its first
// two characters); a file keeps this many classes per data source, and
// the errors of any further class under kOtherErrorClass.
inline constexpr std::size_t kErrorClassCount = 16;
inline constexpr const char* kOtherErrorClass = "other";
// The class of an error the store detected itself, without a SQLSTATE.
inline constexpr const char* kNoErrorClass = "none";

// How a counter is shown: the metric (without prefix and "_total"), its
// help text, and the label that tells it from the others of that metric.
struct CounterInfo {
    const char* metric;
    const char* help;
    const char* labelName;
    const char* labelValue;
};
const CounterInfo& counterInfo(Counter counter);

struct HistogramInfo {
    const char* metric;  // without prefix, in seconds
    const char* help;
};
const HistogramInfo& histogramInfo(Histogram histogram);

}  // namespace fmzt::stats
