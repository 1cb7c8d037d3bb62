// The stats of a folder in Prometheus's text exposition format (version
// 0.0.4), as node_exporter's textfile collector and promtool read it: a
// "fmzt_" prefix, counters ending in "_total", histograms as cumulative
// "_bucket" series with "_sum" and "_count", each family with its HELP and
// TYPE lines, and every series labelled with its data source. Pure.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "Stats/stats_folder.h"

namespace fmzt::stats {

inline constexpr const char* kMetricPrefix = "fmzt_";

// What the spool file holds for one data source.
struct SpoolFigures {
    uint64_t waiting = 0;
    std::optional<int64_t> oldestAgeSeconds;  // none while nothing waits
    uint64_t deadLetters = 0;                 // set aside, never sent by themselves
};
using SpoolByDataSource = std::map<std::string, SpoolFigures>;

// The spool figures are shown only for the data sources given (none when
// the spool could not be read).
std::string prometheusText(const FolderReading& reading, const SpoolByDataSource& spool);

// A label value as the format writes it: backslash, double quote and line
// feed escaped.
std::string escapedLabelValue(const std::string& value);

}  // namespace fmzt::stats
