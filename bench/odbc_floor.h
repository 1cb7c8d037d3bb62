// The floor of recording one event: the store's statements issued straight
// through ODBC on one connection opened once, each run directly on a
// statement handle of its own (as the store does), forward-only cursors
// without the cursor library, at most one row asked of a query. What the
// store adds on top of this is its own cost.
#pragma once

#include <memory>
#include <string>

#include "bench_databases.h"

namespace fmzt::bench {

class OdbcFloor {
public:
    // Connects to the database's data source. Throws DatabaseError.
    explicit OdbcFloor(const Database& database);
    ~OdbcFloor();
    OdbcFloor(const OdbcFloor&) = delete;
    OdbcFloor& operator=(const OdbcFloor&) = delete;

    // One event for key: counter read, conditional update, lookup, the
    // query without condition, insert. Throws DatabaseError.
    void recordEvent(const std::string& key);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace fmzt::bench
