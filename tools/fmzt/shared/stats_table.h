// The table of `fmzt stats`: one line per data source, with what an
// operator asks first. Pure.
#pragma once

#include <string>

#include "Stats/prometheus_text.h"

namespace fmzt::tool {

// Events fired, recorded, merged, spooled, waiting in the spool and the
// age of the oldest, lost; the request time at the 50th and 99th
// percentile. A data source of the spool that no process counted yet
// shows its spool figures only.
std::string statsTable(const stats::FolderReading& reading, const stats::SpoolByDataSource& spool);

// A duration as the table shows it: "850 µs", "1.25 ms", "3.4 s", "12 min", "5.0 h".
std::string durationText(double seconds);

}  // namespace fmzt::tool
