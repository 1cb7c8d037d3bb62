/*
 * Sums per-data-source stats read from mapped slots into plain totals, writes such totals back
 * into a slot, and estimates quantiles from bucketed durations. addFile walks a file's slots in
 * order and stops at the first slot not in use; addSlot merges each slot into the totals entry
 * named by the slot. writeSlot goes the other way, filling one empty slot of a folded file. Error
 * classes are keyed by text in the totals and by code in a slot, converted with errorClassText and
 * errorClassCode.
 */
#include "Stats/totals.h"

#include <algorithm>
#include <cstring>

namespace fmzt::stats {

uint64_t HistogramTotals::count() const {
    uint64_t n = 0;
    for (const uint64_t b : buckets) {
        n += b;
    }
    return n;
}

void addSlot(DataSourceTotals& totals, const DataSourceSlot& slot) {
    for (std::size_t i = 0; i < kCounterCount; ++i) {
        totals.counters[i] += load(slot.counters[i]);
    }
    for (const ErrorClassValues& entry : slot.errorClasses) {
        // atomic_ref needs a non-const reference, hence the const_cast; the slot itself is only
        // read. A code of 0 ends the filled entries, so nothing after the first zero is read.
        const uint32_t code =
            std::atomic_ref<uint32_t>(const_cast<uint32_t&>(entry.code)).load(std::memory_order_acquire);
        if (code == 0) {
            break;
        }
        totals.errorsByClass[errorClassText(code)] += load(entry.count);
    }
    // Added only when nonzero, because map operator[] would otherwise create an empty
    // kOtherErrorClass entry.
    if (const uint64_t other = load(slot.otherErrors); other != 0) {
        totals.errorsByClass[kOtherErrorClass] += other;
    }
    for (std::size_t h = 0; h < kHistogramCount; ++h) {
        for (std::size_t b = 0; b < kBucketCount; ++b) {
            totals.histograms[h].buckets[b] += load(slot.histograms[h].buckets[b]);
        }
        totals.histograms[h].sumNs += load(slot.histograms[h].sumNs);
    }
}

void addFile(Totals& totals, StatsView view) {
    for (uint32_t i = 0; i < view.slotCount() && slotInUse(view.slots[i]); ++i) {
        // totals[name] creates the entry on first sight, so slots with the same name, in this file
        // or in files added before, are summed together.
        addSlot(totals[view.slots[i].name], view.slots[i]);
    }
}

void writeSlot(DataSourceSlot& slot, const std::string& dataSource, const DataSourceTotals& totals) {
    // One byte is kept for the terminator: a name of kDataSourceNameSize characters or more keeps
    // only its first kDataSourceNameSize - 1.
    const std::size_t length = std::min(dataSource.size(), kDataSourceNameSize - 1);
    std::memcpy(slot.name, dataSource.data(), length);
    slot.name[length] = '\0';
    std::copy(totals.counters.begin(), totals.counters.end(), slot.counters);
    std::size_t next = 0;
    for (const auto& [errorClass, count] : totals.errorsByClass) {
        // The map iterates in key order, so the classes kept by code are the first
        // kErrorClassCount in that order; the rest, and kOtherErrorClass itself, are summed into
        // otherErrors, which relies on the slot starting empty.
        if (errorClass != kOtherErrorClass && next < kErrorClassCount) {
            slot.errorClasses[next].code = errorClassCode(errorClass);
            slot.errorClasses[next].count = count;
            ++next;
        } else {
            slot.otherErrors += count;
        }
    }
    for (std::size_t h = 0; h < kHistogramCount; ++h) {
        std::copy(totals.histograms[h].buckets.begin(), totals.histograms[h].buckets.end(),
                  slot.histograms[h].buckets);
        slot.histograms[h].sumNs = totals.histograms[h].sumNs;
    }
    // Marked in use only after every field is written.
    slot.used = 1;
}

std::optional<double> quantileSeconds(const HistogramTotals& histogram, double q) {
    const uint64_t count = histogram.count();
    if (count == 0) {
        return std::nullopt;
    }
    // Example: 10 observations, q 0.5 give rank 5; with buckets 2, 6, ... bucket 0 leaves below at
    // 2, bucket 1 reaches 8 >= 5, so the result lies (5 - 2) / 6 = half-way between bound 0 and
    // bound 1.
    const double rank = q * static_cast<double>(count);
    double below = 0;
    for (std::size_t b = 0; b < kBucketCount; ++b) {
        const auto inBucket = static_cast<double>(histogram.buckets[b]);
        const double lower = b == 0 ? 0.0 : static_cast<double>(kBucketBoundsUs[b - 1]) / 1e6;
        // The last bucket has no upper bound, so reaching it yields its lower bound whatever its
        // count.
        if (b == kBucketCount - 1) {
            return lower;
        }
        // Empty buckets are skipped, so q 0 gives the lower bound of the first bucket that holds
        // observations.
        if (inBucket > 0 && below + inBucket >= rank) {
            const double upper = static_cast<double>(kBucketBoundsUs[b]) / 1e6;
            return lower + (upper - lower) * (rank - below) / inBucket;
        }
        below += inBucket;
    }
    return std::nullopt;
}

}  // namespace fmzt::stats
