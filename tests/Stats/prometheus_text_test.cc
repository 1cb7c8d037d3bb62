// The exposition text: its families, labels and histogram series, and
// what promtool says of it.
#include "Stats/prometheus_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "temp_dir.h"

namespace fmzt::stats {
namespace {

// Builds one reading whose first data source name holds a space, double quotes, a backslash and a
// newline, so label escaping is exercised. It also adds an all-zero "sqlite" source and three live
// processes.
FolderReading sampleReading() {
    FolderReading reading;
    DataSourceTotals& pg = reading.totals["pg \"main\"\\east\n"];
    pg.counters[static_cast<std::size_t>(Counter::kRequestEvent)] = 7;
    pg.counters[static_cast<std::size_t>(Counter::kEventMerged)] = 2;
    // One error of class "08" and one with no class, which the text renders as
    // sqlstate_class="none".
    pg.errorsByClass = {{"08", 3}, {kNoErrorClass, 1}};
    pg.histograms[0].buckets[0] = 4;
    pg.histograms[0].buckets[3] = 2;
    // Bucket counts of 4, 2 and 1 come out cumulative: 4 at the first bound, 6 from the fourth
    // bound to 10 s, and 7 at +Inf. The +Inf value of 7 is also the _count line.
    pg.histograms[0].buckets[kBucketCount - 1] = 1;
    // 12'500'000'000 ns shows in the text as a _sum of 12.5 seconds.
    pg.histograms[0].sumNs = 12'500'000'000;
    // operator[] inserts default totals, so "sqlite" still gets series whose counters are all 0.
    reading.totals["sqlite"];
    reading.liveProcesses = 3;
    return reading;
}

// Collects every whole line of text that starts with head, so the tests can count how often a
// header appears.
std::vector<std::string> linesStartingWith(const std::string& text, const std::string& head) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(head)) {
            lines.push_back(line);
        }
    }
    return lines;
}

TEST(PrometheusText, SeriesCarryTheirLabelsEscaped) {
    // The second argument gives per-source spool figures. pg has no oldest age (nullopt), so its
    // age series must be missing, while its event count of 0 must still be printed.
    const std::string text =
        prometheusText(sampleReading(), {{"sqlite", {4, 95, 2}}, {"pg", {0, std::nullopt, 0}}});
    const std::string pg = "data_source=\"pg \\\"main\\\"\\\\east\\n\"";
    const struct {
        std::string line;
    } expected[] = {
        {"# TYPE fmzt_requests_total counter"},
        {"fmzt_requests_total{" + pg + ",outcome=\"event\"} 7"},
        {"fmzt_requests_total{data_source=\"sqlite\",outcome=\"no_rule\"} 0"},
        {"fmzt_events_total{" + pg + ",result=\"merged\"} 2"},
        {"fmzt_store_connects_total{data_source=\"sqlite\"} 0"},
        {"fmzt_database_errors_total{" + pg + ",sqlstate_class=\"08\"} 3"},
        {"fmzt_database_errors_total{" + pg + ",sqlstate_class=\"none\"} 1"},
        {"# TYPE fmzt_request_duration_seconds histogram"},
        {"fmzt_request_duration_seconds_bucket{" + pg + ",le=\"1e-05\"} 4"},
        {"fmzt_request_duration_seconds_bucket{" + pg + ",le=\"0.0001\"} 6"},
        {"fmzt_request_duration_seconds_bucket{" + pg + ",le=\"10\"} 6"},
        {"fmzt_request_duration_seconds_bucket{" + pg + ",le=\"+Inf\"} 7"},
        {"fmzt_request_duration_seconds_sum{" + pg + "} 12.5"},
        {"fmzt_request_duration_seconds_count{" + pg + "} 7"},
        {"fmzt_spool_events{data_source=\"sqlite\"} 4"},
        {"fmzt_spool_events{data_source=\"pg\"} 0"},
        {"fmzt_spool_oldest_event_age_seconds{data_source=\"sqlite\"} 95"},
        {"fmzt_spool_dead_letters{data_source=\"sqlite\"} 2"},
        {"fmzt_processes 3"},
    };
    for (const auto& e : expected) {
        // Appending "\n" makes each expected string match only as a complete line, never as a
        // prefix of a longer value.
        EXPECT_NE(text.find(e.line + "\n"), std::string::npos) << e.line << "\nin:\n" << text;
    }
    // No age while nothing waits; every family once.
    EXPECT_EQ(text.find("fmzt_spool_oldest_event_age_seconds{data_source=\"pg\"}"), std::string::npos);
    // Several data sources share the family, yet its TYPE line may appear only once.
    EXPECT_EQ(linesStartingWith(text, "# TYPE fmzt_requests_total").size(), 1U);
    // Every family that has a TYPE line also needs a HELP line, so the two counts must be equal.
    EXPECT_EQ(linesStartingWith(text, "# HELP ").size(), linesStartingWith(text, "# TYPE ").size());
}

TEST(PrometheusText, PromtoolFindsNoFault) {
    const test::TempDir dir;
    const std::filesystem::path file =
        dir.write("fmzt.prom", prometheusText(sampleReading(), {{"sqlite", {4, 95, 1}}}));
    // The file goes to promtool on stdin, and stderr is folded into the pipe, so warnings count as
    // output too.
    const std::string command = "promtool check metrics < " + file.string() + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string said;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        said += buffer;
    }
    // A nonzero exit means promtool rejected the text; the empty-output check below also rules out
    // lint warnings.
    EXPECT_EQ(pclose(pipe), 0) << said;
    EXPECT_EQ(said, "");
}

}  // namespace
}  // namespace fmzt::stats
