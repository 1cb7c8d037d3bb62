// What the stats cost a request: whole requests with the stats on (the
// default) and off, in blocks by turns, on the SQLite data source.
#pragma once

#include <ostream>

#include "bench_databases.h"

namespace fmzt::bench {

void printPairedStats(std::ostream& out, const BenchDatabases& databases);

}  // namespace fmzt::bench
