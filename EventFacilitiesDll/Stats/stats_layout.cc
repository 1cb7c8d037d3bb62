/*
 * Slot and counter operations on a mapped stats file. slotFor writes a slot's name and then
 * publishes used with release. findSlot reads used with acquire and stops at the first free slot.
 * Error classes are packed into four-byte codes and claimed the same way; durations fall into
 * microsecond buckets.
 */
#include "Stats/stats_layout.h"

#include <algorithm>
#include <cstring>

namespace fmzt::stats {
namespace {

uint32_t loadWord(const uint32_t& word) {
    // atomic_ref needs a non-const object; the load writes nothing.
    return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(word)).load(std::memory_order_acquire);
}

void publishWord(uint32_t& word, uint32_t value) {
    std::atomic_ref<uint32_t>(word).store(value, std::memory_order_release);
}

// The name as a slot holds it: cut to fit, so that looking up a long name
// finds the slot it was cut into.
std::string_view slotName(std::string_view dataSource) {
    // Leaves room for the NUL: a 300-character name keeps its first 255.
    return dataSource.substr(0, std::min(dataSource.size(), kDataSourceNameSize - 1));
}

}  // namespace

void initHeader(StatsHeader& header, uint32_t slotCount, uint64_t fileId, int64_t pid) {
    std::memcpy(header.magic, kStatsMagic, sizeof header.magic);
    header.version = kStatsFormatVersion;
    header.slotCount = slotCount;
    header.fileId = fileId;
    header.pid = pid;
}

const char* layoutProblem(const void* base, std::size_t size) {
    if (size < sizeof(StatsHeader)) {
        return "shorter than a stats file's header";
    }
    const auto* header = static_cast<const StatsHeader*>(base);
    if (std::memcmp(header->magic, kStatsMagic, sizeof kStatsMagic) != 0) {
        return "not a stats file";
    }
    if (header->version != kStatsFormatVersion) {
        return "a stats file of another version";
    }
    // No file is made with more than kFoldedSlots slots; a file longer than needed is accepted.
    if (header->slotCount == 0 || header->slotCount > kFoldedSlots ||
        size < statsFileSize(header->slotCount)) {
        return "a stats file cut short or with a wrong slot count";
    }
    return nullptr;
}

bool slotInUse(const DataSourceSlot& slot) {
    return loadWord(slot.used) != 0;
}

const DataSourceSlot* findSlot(StatsView view, std::string_view dataSource) {
    const std::string_view name = slotName(dataSource);
    for (uint32_t i = 0; i < view.slotCount(); ++i) {
        const DataSourceSlot& slot = view.slots[i];
        if (!slotInUse(slot)) {
            return nullptr;  // slots are claimed in order
        }
        if (name == slot.name) {
            return &slot;
        }
    }
    return nullptr;
}

DataSourceSlot* slotFor(StatsView view, std::string_view dataSource) {
    const std::string_view name = slotName(dataSource);
    for (uint32_t i = 0; i < view.slotCount(); ++i) {
        DataSourceSlot& slot = view.slots[i];
        if (!slotInUse(slot)) {
            // The name is written before used is published, so a reader seeing used reads the
            // whole name.
            std::memcpy(slot.name, name.data(), name.size());
            slot.name[name.size()] = '\0';
            publishWord(slot.used, 1);
            return &slot;
        }
        if (name == slot.name) {
            return &slot;
        }
    }
    return nullptr;
}

uint32_t errorClassCode(std::string_view errorClass) {
    uint32_t code = 0;
    // Copies at most four bytes into a zeroed word; the rest stay zero.
    std::memcpy(&code, errorClass.data(), std::min<std::size_t>(errorClass.size(), sizeof code));
    return code;
}

std::string errorClassText(uint32_t code) {
    // The extra zeroed byte terminates the text; zero bytes in the code end it early.
    char text[sizeof code + 1] = {};
    std::memcpy(text, &code, sizeof code);
    return text;
}

void addError(DataSourceSlot& slot, uint32_t code, uint64_t n) {
    for (ErrorClassValues& entry : slot.errorClasses) {
        const uint32_t held = loadWord(entry.code);
        if (held == 0) {
            // The count is added before the code is published, so a reader seeing the code sees
            // the count.
            add(entry.count, n);
            publishWord(entry.code, code);
            return;
        }
        if (held == code) {
            add(entry.count, n);
            return;
        }
    }
    add(slot.otherErrors, n);
}

std::size_t bucketOf(uint64_t ns) {
    // Rounds up: 1 to 1000 ns is 1 µs, 1001 ns is 2.
    const uint64_t us = (ns + 999) / 1000;
    // A duration equal to a bound falls in that bound's bucket, matching le; past every bound
    // gives kBucketBoundsUs.size(), the +Inf bucket.
    return static_cast<std::size_t>(std::lower_bound(kBucketBoundsUs.begin(), kBucketBoundsUs.end(), us) -
                                    kBucketBoundsUs.begin());
}

void observe(HistogramValues& histogram, uint64_t ns) {
    add(histogram.buckets[bucketOf(ns)], 1);
    add(histogram.sumNs, ns);
}

}  // namespace fmzt::stats
