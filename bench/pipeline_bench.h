// The cost of a request: whole, through the module's entry, and in its
// parts (reading the two files, evaluating the rules, the database work);
// and the cost of logging at level 1 against level 3.
#pragma once

#include "bench_databases.h"

namespace fmzt::bench {

// Registers "request/<engine>/{event,no_event}",
// "part/database/<engine>/{event,no_event}" for SQLite and PostgreSQL with
// 10^3 rows, "part/files", "part/evaluate/{event,no_event}" and
// "log/...".
void registerPipelineBenchmarks(const BenchDatabases& databases);

}  // namespace fmzt::bench
