// The stats layout and the sums over it: slots, error classes, buckets
// and quantiles, on memory only.
#include "Stats/totals.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Stats/stats_layout.h"

namespace fmzt::stats {
namespace {

// A zeroed file image with room for slotCount data sources.
struct Image {
    // Storing the image as uint64_t words keeps it 8-byte aligned for StatsView; the byte size is
    // divided by 8 to get the word count.
    explicit Image(uint32_t slotCount) : bytes(statsFileSize(slotCount) / 8) {
        // Writes a valid header, so that slotFor, addFile and layoutProblem accept the image.
        initHeader(*view().header, slotCount, 1, 1);
    }
    StatsView view() { return StatsView::of(bytes.data()); }
    std::vector<uint64_t> bytes;
};

TEST(StatsBuckets, EachDurationFallsInTheFirstBucketThatHoldsIt) {
    // Upper bounds are inclusive. 10'000 ns (10 µs) still lands in bucket 0, and 10'001 in bucket
    // 1. Both 999'999 and 1'000'000 fall in bucket 6, and 10 s closes bucket 18. Anything larger
    // goes to the last bucket, 19.
    const struct {
        uint64_t ns;
        std::size_t bucket;
    } cases[] = {
        {0, 0},         {10'000, 0},          {10'001, 1},          {999'999, 6},
        {1'000'000, 6}, {10'000'000'000, 18}, {10'000'000'001, 19}, {~uint64_t{0} / 2, 19},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bucketOf(c.ns), c.bucket) << c.ns << " ns";
    }
}

TEST(StatsQuantile, InterpolatesInsideTheBucketLikePrometheus) {
    HistogramTotals h;
    // An empty histogram has no quantile.
    EXPECT_EQ(quantileSeconds(h, 0.5), std::nullopt);
    h.buckets[bucketOf(200'000)] = 100;  // all in (100 µs, 250 µs]
    // 100 observations lie in (100 µs, 250 µs]. For q = 0.5 the value is 100 + 0.5·150 = 175 µs;
    // for q = 0.99 it is 100 + 0.99·150 = 248.5 µs.
    EXPECT_NEAR(*quantileSeconds(h, 0.5), 175e-6, 1e-12);
    EXPECT_NEAR(*quantileSeconds(h, 0.99), 248.5e-6, 1e-12);
    h.buckets[kBucketCount - 1] = 100;  // beyond the last bound: its lower bound
    // Now there are 200 observations, and rank 198 falls in the last bucket. That bucket has no
    // upper bound, so its lower bound of 10 s is returned.
    EXPECT_DOUBLE_EQ(*quantileSeconds(h, 0.99), 10.0);
}

TEST(StatsSlots, ADataSourceKeepsItsSlotAndAFullFileRefusesMore) {
    Image image(2);
    DataSourceSlot* a = slotFor(image.view(), "alpha");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(slotFor(image.view(), "alpha"), a);
    DataSourceSlot* b = slotFor(image.view(), "beta");
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    // Both slots are taken, so a new name gets nullptr. findSlot only looks up and never claims a
    // slot.
    EXPECT_EQ(slotFor(image.view(), "gamma"), nullptr);
    EXPECT_EQ(findSlot(image.view(), "beta"), b);
    EXPECT_EQ(findSlot(image.view(), "gamma"), nullptr);

    // A name too long for a slot is cut, and found again by the same name.
    Image other(1);
    const std::string longName(kDataSourceNameSize + 10, 'x');
    DataSourceSlot* cut = slotFor(other.view(), longName);
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(slotFor(other.view(), longName), cut);
    // The name is cut to kDataSourceNameSize − 1 characters, which leaves room for the terminating
    // NUL.
    EXPECT_EQ(std::string(cut->name).size(), kDataSourceNameSize - 1);
}

TEST(StatsErrors, ClassesBeyondTheRoomCountAsOther) {
    Image image(1);
    DataSourceSlot& slot = *slotFor(image.view(), "db");
    for (std::size_t i = 0; i < kErrorClassCount + 3; ++i) {
        // Builds distinct classes "A0", "A1", …, "B0", …. Class i is given count i + 1, so "B5" (i
        // = 15) holds 16.
        const std::string errorClass = {static_cast<char>('A' + i / 10), static_cast<char>('0' + i % 10)};
        addError(slot, errorClassCode(errorClass), i + 1);
    }
    // The table is already full, so even the common "08" and the no-class entry end up under
    // kOtherErrorClass.
    addError(slot, errorClassCode("08"), 5);
    addError(slot, errorClassCode(kNoErrorClass), 2);
    Totals totals;
    addFile(totals, image.view());
    const std::map<std::string, uint64_t>& errors = totals["db"].errorsByClass;
    EXPECT_EQ(errors.at("A0"), 1U);
    EXPECT_EQ(errors.at("B5"), 16U);
    // 16, 17, 18 and 19 did not fit, nor the two after them.
    EXPECT_EQ(errors.at(kOtherErrorClass), 17U + 18U + 19U + 5U + 2U);
    // The map holds the kErrorClassCount classes that fit plus the one kOtherErrorClass entry.
    EXPECT_EQ(errors.size(), kErrorClassCount + 1);
}

TEST(StatsTotals, AWrittenSlotReadsBackAsItsTotals) {
    DataSourceTotals totals;
    totals.counters[static_cast<std::size_t>(Counter::kEventMerged)] = 7;
    totals.errorsByClass = {{"08", 3}, {kOtherErrorClass, 4}};
    totals.histograms[0].buckets[3] = 9;
    totals.histograms[0].sumNs = 12345;
    Image image(kFoldedSlots);
    // Fills slot 0 straight from totals. The two addFile calls below show that reading adds rather
    // than replaces, because every value doubles.
    writeSlot(image.view().slots[0], "pg", totals);
    Totals read;
    addFile(read, image.view());
    addFile(read, image.view());
    ASSERT_EQ(read.size(), 1U);
    EXPECT_EQ(read["pg"][Counter::kEventMerged], 14U);
    EXPECT_EQ(read["pg"].errorsByClass, (std::map<std::string, uint64_t>{{"08", 6}, {kOtherErrorClass, 8}}));
    // count() sums the buckets: 9 per read, 18 after two. histograms[0] is what the read side
    // calls Histogram::kRequest.
    EXPECT_EQ(read["pg"][Histogram::kRequest].count(), 18U);
    EXPECT_EQ(read["pg"][Histogram::kRequest].sumNs, 24690U);
}

TEST(StatsLayout, BytesThatAreNoStatsFileAreNamed) {
    Image image(2);
    EXPECT_EQ(layoutProblem(image.bytes.data(), statsFileSize(2)), nullptr);
    // Eight bytes short of the size that the header's slot count calls for.
    EXPECT_STREQ(layoutProblem(image.bytes.data(), statsFileSize(2) - 8),
                 "a stats file cut short or with a wrong slot count");
    EXPECT_STREQ(layoutProblem(image.bytes.data(), 16), "shorter than a stats file's header");
    image.view().header->version = kStatsFormatVersion + 1;
    EXPECT_STREQ(layoutProblem(image.bytes.data(), statsFileSize(2)), "a stats file of another version");
    image.view().header->magic[0] = 'X';
    // With the version still wrong, the broken magic wins, so the magic is judged before the
    // version.
    EXPECT_STREQ(layoutProblem(image.bytes.data(), statsFileSize(2)), "not a stats file");
}

}  // namespace
}  // namespace fmzt::stats
