// The floor of recording one event: the fewest statements an event needs
// (counter read, its conditional update, the lookup, the insert), prepared
// once on one connection opened once, with parameters and columns bound
// once, run straight through ODBC. What the store adds on top of this is
// its own cost.
#pragma once

#include <memory>
#include <string>

#include "bench_databases.h"

namespace fmzt::bench {

class OdbcFloor {
public:
    // Connects to the database's data source and prepares the statements.
    // Throws DatabaseError.
    explicit OdbcFloor(const Database& database);
    ~OdbcFloor();
    OdbcFloor(const OdbcFloor&) = delete;
    OdbcFloor& operator=(const OdbcFloor&) = delete;

    // One new event for key. Throws DatabaseError.
    void recordEvent(const std::string& key);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace fmzt::bench
