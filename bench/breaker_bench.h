// The cost of a request while the circuit breaker of its data source is
// open: its event goes to the spool without touching the network. Against
// the same request with the spool off (the event is only logged as not
// recorded), the ratio is what the spool write adds.
#pragma once

#include "bench_databases.h"

namespace fmzt::bench {

// Registers "request/breaker_open/{spool,spool_off}".
void registerBreakerBenchmarks(const BenchDatabases& databases);

}  // namespace fmzt::bench
