// What a request of the benchmarks needs: a folder holding zenTavo.cnf
// (naming the data source) and the full rule table, and the two input
// flists. The table has 64 rules for /account updates, each with 8 number
// comparisons on fields three levels down (1:0-2:0-n); all of them hold
// for the firing request, and for the quiet one the last of each fails, so
// both evaluate every constraint of every rule.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "bench_databases.h"
#include "pcm.h"

namespace fmzt::bench {

struct FlistDeleter {
    void operator()(pin_flist_t* flist) const { pin_flist_destroy(flist, nullptr); }
};
using Flist = std::unique_ptr<pin_flist_t, FlistDeleter>;

class RequestFixture {
public:
    // Writes the files into a folder of scratch named after the database,
    // the log level that zenTavo.cnf names, and whether it turns the stats
    // off.
    RequestFixture(const std::filesystem::path& scratch, const Database& database, int logLevel = 1,
                   bool statsOff = false);

    // The folder to run in (event_code.txt is read from the working
    // directory) and to point ZT_PORTAL_PATH at.
    const std::filesystem::path& dir() const { return dir_; }
    const Database& database() const { return database_; }

private:
    std::filesystem::path dir_;
    const Database& database_;
};

// The request whose first rule fires, for the object of the given id (a
// key of its own per id), and the one for which no rule fires.
Flist firingRequest(long objectId);
Flist quietRequest();

// Sets the host's log file (in dir) and level, as zenTavo.cnf would.
void logTo(const std::filesystem::path& dir, int32_t level);

}  // namespace fmzt::bench
