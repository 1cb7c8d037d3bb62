/*
 * Renders one aligned text table of event figures per data source. Counters and request
 * percentiles come from a folder reading, and waiting counts and ages come from the spool. There
 * is one row for each data source named by either input, in sorted order, and a cell whose figures
 * are missing shows "-".
 */
#include "stats_table.h"

#include <cstdio>
#include <set>
#include <vector>

#include "aligned_columns.h"

namespace fmzt::tool {
namespace {

using stats::Counter;

std::string percentile(const stats::DataSourceTotals* totals, double q) {
    if (totals == nullptr) {
        return "-";
    }
    // Uses the data source's request histogram. The cell shows "-" when the data source has no
    // totals or when quantileSeconds yields no value.
    const std::optional<double> seconds = stats::quantileSeconds((*totals)[stats::Histogram::kRequest], q);
    return seconds ? durationText(*seconds) : "-";
}

std::string counted(const stats::DataSourceTotals* totals, Counter counter) {
    return totals != nullptr ? std::to_string((*totals)[counter]) : "-";
}

}  // namespace

std::string durationText(double seconds) {
    char text[32];
    // The unit is chosen by size. For example, 0.0004 gives "400 µs", 0.25 gives "250.00 ms", 90
    // gives "90.0 s", 600 gives "10 min" and 9000 gives "2.5 h".
    if (seconds < 1e-3) {
        std::snprintf(text, sizeof text, "%.0f µs", seconds * 1e6);
    } else if (seconds < 1) {
        std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
    } else if (seconds < 120) {
        std::snprintf(text, sizeof text, "%.1f s", seconds);
    } else if (seconds < 7200) {
        std::snprintf(text, sizeof text, "%.0f min", seconds / 60);
    } else {
        std::snprintf(text, sizeof text, "%.1f h", seconds / 3600);
    }
    return text;
}

std::string statsTable(const stats::FolderReading& reading, const stats::SpoolByDataSource& spool) {
    // The std::set merges the names from both inputs and orders them, so a data source seen in
    // either input gets exactly one row, sorted by name.
    std::set<std::string> dataSources;
    for (const auto& [dataSource, totals] : reading.totals) {
        dataSources.insert(dataSource);
    }
    for (const auto& [dataSource, figures] : spool) {
        dataSources.insert(dataSource);
    }
    std::vector<std::vector<std::string>> lines = {{"DATA SOURCE", "FIRED", "RECORDED", "MERGED", "SPOOLED",
                                                    "WAITING", "OLDEST WAITING", "LOST", "P50", "P99"}};
    for (const std::string& dataSource : dataSources) {
        const auto found = reading.totals.find(dataSource);
        // A data source known only from the spool has no totals, so every counter and percentile
        // column in its row shows "-".
        const stats::DataSourceTotals* totals = found != reading.totals.end() ? &found->second : nullptr;
        const auto waiting = spool.find(dataSource);
        const bool spooled = waiting != spool.end();
        lines.push_back(
            {dataSource, counted(totals, Counter::kRequestEvent), counted(totals, Counter::kEventRecorded),
             counted(totals, Counter::kEventMerged), counted(totals, Counter::kEventSpooled),
             spooled ? std::to_string(waiting->second.waiting) : "-",
             spooled && waiting->second.oldestAgeSeconds
                 ? durationText(static_cast<double>(*waiting->second.oldestAgeSeconds))
                 : "-",
             counted(totals, Counter::kEventLost), percentile(totals, 0.5), percentile(totals, 0.99)});
    }
    return alignedColumns(lines);
}

}  // namespace fmzt::tool
