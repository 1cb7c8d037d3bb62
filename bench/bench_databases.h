// The databases the benchmarks record into: for SQLite and for a throwaway
// PostgreSQL server, one with 10^3 and one with 10^5 rows already in
// TAVO_EVENTS, each reachable through a data source of its own set up as
// shipped, and one more at 10^3 rows with the setting the shipped one
// replaced (SQLite's rollback journal, PostgreSQL's declare/fetch).
//
// Made once per process, before the first ODBC call: the driver manager
// reads the pooling switch once, so one process measures either with or
// without the pool.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "postgres_server.h"
#include "temp_dir.h"

namespace fmzt::bench {

// A data source and how the store logs in to it.
struct Database {
    std::string label;  // "sqlite/1e3": engine (and variant) and rows already in TAVO_EVENTS
    std::string dsn;
    std::string user;
    std::string password;
    bool postgres = false;
    int prefilledRows = 0;
    std::string adminConnectionString;  // for checks beside the code measured
};

class BenchDatabases {
public:
    // Writes the data sources (Pooling=Yes when pooling), starts the server
    // and fills the tables. Throws std::runtime_error.
    explicit BenchDatabases(bool pooling);
    ~BenchDatabases();

    bool pooling() const { return pooling_; }
    const std::vector<Database>& all() const { return databases_; }
    const Database& find(bool postgres, int prefilledRows) const;
    // Where the benchmarks may put files of their own.
    const std::filesystem::path& scratch() const { return dir_.path(); }

private:
    test::TempDir dir_;
    bool pooling_;
    std::unique_ptr<test::PostgresServer> server_;
    std::vector<Database> databases_;
};

}  // namespace fmzt::bench
