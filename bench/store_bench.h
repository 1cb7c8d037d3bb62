// Recording one event: through the EventStore as the module calls it, and
// the same statements straight through ODBC (the floor).
#pragma once

#include <ostream>

#include "bench_databases.h"

namespace fmzt::bench {

// Registers, per database: "store/<label>" (settings, connect, allocate,
// record, as every request that records does) and "floor/<label>".
void registerStoreBenchmarks(const BenchDatabases& databases);

// The same two ways of recording, by turns on each database, timed event by
// event: the medians, their ratio, and 10^5/10^3. On a machine shared with
// other work the median of events taken by turns holds still where the
// means of separate runs do not.
void printPairedEvents(std::ostream& out, const BenchDatabases& databases);

// The statements that reach PostgreSQL for one recorded event (the second
// on its connection), from the server's statement log: through the store,
// then through the floor.
void printStatementLog(std::ostream& out, const BenchDatabases& databases);

// Events recorded per benchmark: enough to average out the server's
// hiccups, few enough that the 10^3 table stays near its size.
inline constexpr int kEventsPerBenchmark = 300;

}  // namespace fmzt::bench
