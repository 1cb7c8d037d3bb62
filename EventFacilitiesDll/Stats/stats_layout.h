// The layout of a stats file: a header, then one slot per data source the
// process counted for. A process's file is mapped into its memory and
// written there; readers in other processes map it read-only and sum it.
//
// Values are read and written with atomic operations on the mapped words
// (relaxed: they are independent counts); a slot or an error class is
// published by storing its `used` word or code last, with release, so a
// reader that sees it in use also sees its name.
//
// Only one process writes a file, and within it one thread at a time (the
// pipeline's lock); the functions here take no lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Stats/metrics.h"

namespace fmzt::stats {

inline constexpr char kStatsMagic[8] = {'F', 'M', 'Z', 'T', 'S', 'T', 'A', 'T'};
inline constexpr uint32_t kStatsFormatVersion = 1;
inline constexpr std::size_t kDataSourceNameSize = 256;
// A process rarely counts for more than one data source; the folded file
// of a folder keeps those of all its processes.
inline constexpr uint32_t kProcessSlots = 8;
inline constexpr uint32_t kFoldedSlots = 64;
// How many files one fold takes in at most (the folded file names them,
// so that a fold cut short never counts a file twice).
inline constexpr std::size_t kMaxFoldedFiles = 64;
inline constexpr std::size_t kEventIdSize = 64;

struct HistogramValues {
    uint64_t buckets[kBucketCount];  // each bucket on its own, not cumulative
    uint64_t sumNs;
};

struct ErrorClassValues {
    uint32_t code;  // up to 4 characters packed, 0 while free
    uint32_t reserved;
    uint64_t count;
};

struct DataSourceSlot {
    uint32_t used;  // 0 while free
    uint32_t reserved;
    char name[kDataSourceNameSize];  // NUL-terminated, cut to fit
    uint64_t counters[kCounterCount];
    ErrorClassValues errorClasses[kErrorClassCount];
    uint64_t otherErrors;
    HistogramValues histograms[kHistogramCount];
};

// What became of the last request's event, for the process's own tools
// (`fmzt run` tells it after each request).
// kNotExamined: the request ended before its rules were looked at.
enum class EventOutcome : uint32_t { kNone, kRecorded, kMerged, kSpooled, kLost, kNotExamined };

struct LastRequest {
    uint64_t sequence;  // counts the requests whose outcome was set
    uint32_t outcome;   // an EventOutcome
    uint32_t reserved;
    char eventId[kEventIdSize];  // the row recorded or merged into
};

struct StatsHeader {
    char magic[8];
    uint32_t version;
    uint32_t slotCount;
    uint64_t fileId;  // random, never reused
    int64_t pid;
    LastRequest last;
    // In the folded file: the files the last fold took in.
    uint64_t foldedCount;
    uint64_t foldedIds[kMaxFoldedFiles];
};

static_assert(sizeof(DataSourceSlot) % 8 == 0 && sizeof(StatsHeader) % 8 == 0);

inline constexpr std::size_t statsFileSize(uint32_t slotCount) {
    return sizeof(StatsHeader) + slotCount * sizeof(DataSourceSlot);
}

// A mapped file as its header and slots; the memory belongs to the caller.
struct StatsView {
    StatsHeader* header = nullptr;
    DataSourceSlot* slots = nullptr;

    static StatsView of(void* base) {
        auto* header = static_cast<StatsHeader*>(base);
        return {header, reinterpret_cast<DataSourceSlot*>(header + 1)};
    }
    uint32_t slotCount() const { return header->slotCount; }
};

// Fills a zeroed header.
void initHeader(StatsHeader& header, uint32_t slotCount, uint64_t fileId, int64_t pid);
// Why the mapped bytes are not a stats file of this version, or nullptr.
// size is the file's size in bytes.
const char* layoutProblem(const void* base, std::size_t size);

// The slot of the data source, claimed when none holds it yet; nullptr
// when every slot is taken. Writer only.
DataSourceSlot* slotFor(StatsView view, std::string_view dataSource);
// The slot of the data source among those in use, or nullptr.
const DataSourceSlot* findSlot(StatsView view, std::string_view dataSource);
bool slotInUse(const DataSourceSlot& slot);

// The error class packed as a code: at most 4 characters; "" and longer
// texts are the caller's to map first.
uint32_t errorClassCode(std::string_view errorClass);
std::string errorClassText(uint32_t code);
// Counts n errors of the class in the slot, claiming a free class entry
// when needed; the overflow counter once all are taken. Writer only.
void addError(DataSourceSlot& slot, uint32_t code, uint64_t n);

inline void add(uint64_t& value, uint64_t n) {
    std::atomic_ref<uint64_t>(value).fetch_add(n, std::memory_order_relaxed);
}
inline uint64_t load(const uint64_t& value) {
    return std::atomic_ref<uint64_t>(const_cast<uint64_t&>(value)).load(std::memory_order_relaxed);
}

// The bucket of a duration in nanoseconds.
std::size_t bucketOf(uint64_t ns);
void observe(HistogramValues& histogram, uint64_t ns);

}  // namespace fmzt::stats
