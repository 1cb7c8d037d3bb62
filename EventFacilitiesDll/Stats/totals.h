// Stats summed over files: plain values, no I/O. What `fmzt stats` shows
// and what a fold writes back into the folded file.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "Stats/stats_layout.h"

namespace fmzt::stats {

struct HistogramTotals {
    std::array<uint64_t, kBucketCount> buckets{};  // each bucket on its own
    uint64_t sumNs = 0;
    uint64_t count() const;
};

struct DataSourceTotals {
    std::array<uint64_t, kCounterCount> counters{};
    std::map<std::string, uint64_t> errorsByClass;  // kOtherErrorClass for the overflow
    std::array<HistogramTotals, kHistogramCount> histograms{};

    uint64_t operator[](Counter counter) const { return counters[static_cast<std::size_t>(counter)]; }
    const HistogramTotals& operator[](Histogram histogram) const {
        return histograms[static_cast<std::size_t>(histogram)];
    }
};

using Totals = std::map<std::string, DataSourceTotals>;  // by data source

// Adds what the slot holds (read with atomic loads: its process may be
// counting meanwhile).
void addSlot(DataSourceTotals& totals, const DataSourceSlot& slot);
// Adds every slot in use of a mapped file.
void addFile(Totals& totals, StatsView view);
// Writes totals into an empty slot of a file being made (the folded file).
// Error classes beyond the slot's room go to its overflow counter.
void writeSlot(DataSourceSlot& slot, const std::string& dataSource, const DataSourceTotals& totals);

// The duration below which the fraction q (0 to 1) of the observations
// lie, interpolated linearly inside its bucket as Prometheus's
// histogram_quantile does; in the last, open bucket the lower bound.
// nullopt without observations.
std::optional<double> quantileSeconds(const HistogramTotals& histogram, double q);

}  // namespace fmzt::stats
