// Spool-first: what writing every event to the spool before recording it,
// and removing it once recorded, would cost a request that records, against
// recording it as shipped (the event kept in memory while the store tries).
#pragma once

#include <ostream>

#include "bench_databases.h"

namespace fmzt::bench {

// By turns, event by event, on SQLite and PostgreSQL at 10^3 rows: the
// medians of both ways and their ratio.
void printSpoolFirst(std::ostream& out, const BenchDatabases& databases);

}  // namespace fmzt::bench
