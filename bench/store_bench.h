// Recording one event: through the EventStore as the module calls it, and
// the same statements straight through ODBC (the floor).
#pragma once

#include "bench_databases.h"

namespace fmzt::bench {

// Registers, per database: "store/<label>" (connect, allocate, record,
// close, as every request that records does), "store_open/<label>" (the
// same on a connection kept open) and "floor/<label>".
void registerStoreBenchmarks(const BenchDatabases& databases);

// Events recorded per benchmark: enough to average out the server's
// hiccups, few enough that the 10^3 table stays near its size.
inline constexpr int kEventsPerBenchmark = 300;

}  // namespace fmzt::bench
