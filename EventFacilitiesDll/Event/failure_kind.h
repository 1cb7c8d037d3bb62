// Which failures of the event store will fail again however often they are
// tried, judged by the SQLSTATE of the database's first diagnostic record:
//   21 cardinality violation, 22 data exception (a value too long, a byte
//   that is not valid in the database's encoding), 23 integrity constraint
//   violation, 42 syntax error or access rule violation (a missing table or
//   column, no permission), 44 check option violation.
// A lost race for the pending row (the pending index, SQLSTATE 23505 on
// PostgreSQL) is a conflict, which passes on a later try. Everything else,
// among it a lost connection (08), a timeout (HYT00), a rolled back
// transaction (40) and the general error HY000 that SQLite's driver gives
// for every failure, may pass later and is never judged final.
#pragma once

#include <string_view>

namespace fmzt {

bool failureWillNotPass(std::string_view sqlstate, bool conflict);

}  // namespace fmzt
