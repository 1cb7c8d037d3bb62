/*
 * Builds the files and request flists that the benchmarks feed the module. The constructor writes
 * zenTavo.cnf and event_code.txt into a folder named after the database engine, the log level and
 * the stats switch. firingRequest and quietRequest parse a text flist that differs only in field 3
 * and the object id, and logTo points the host's log into the folder.
 */
#include "request_fixture.h"

#include <fstream>
#include <stdexcept>

namespace fmzt::bench {
namespace {

constexpr int kRules = 64;
// 8 constraints in the 127 characters a cell holds.
constexpr const char* kConstraints =
    "1:0-2:0-3;3 > 0&1:0-2:0-4;3 > 0&1:0-2:0-5;3 > 0&1:0-2:0-6;3 > 0&1:0-2:0-7;3 > 0&1:0-2:0-8;3 > 0&"
    "1:0-2:0-9;3 > 0&1:0-2:0-3;3 < 9";

void write(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::trunc);
    out << text;
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

// A comment header, then 64 rules that differ only in their comment, so every rule is evaluated
// the same way.
std::string ruleTable() {
    std::string text = "-- class | action | array | key | constraints | name.verb | priority | comment\n";
    for (int i = 0; i < kRules; ++i) {
        text += std::string("/account | U | 1 | 16 | ") + kConstraints + " | Account.Update | 3 | rule " +
                std::to_string(i) + "\n";
    }
    return text;
}

// field3 decides: 1 to 8 lets every constraint hold, 9 fails the last.
Flist request(long objectId, int field3) {
    // Level 0 holds array 1, element 0; level 1 holds array 2, element 0; level 2 holds enum
    // fields 3 to 9. That is the path the constraints reach.
    std::string text = "0 PIN_FLD_POID POID [0] \"0.0.0.1 /account " + std::to_string(objectId) +
                       " 3\"\n"
                       "0 PIN_FLD_USERID POID [0] \"0.0.0.1 /service/admin_client 2 0\"\n"
                       "0 1 ARRAY [0]\n"
                       "1   2 ARRAY [0]\n"
                       "2     3 ENUM [0] " +
                       std::to_string(field3) + "\n";
    // Fields 4 to 9 are all 5, so their "> 0" constraints always hold, and field 3 alone decides.
    for (int field = 4; field <= 9; ++field) {
        text += "2     " + std::to_string(field) + " ENUM [0] 5\n";
    }
    text += "0 1 ARRAY [1]\n";
    pin_errbuf_t ebuf{};
    Flist flist(pin_flist_from_text(text.c_str(), &ebuf));
    // A parse failure names the record id that the error buffer holds.
    if (!flist || PIN_ERR_IS_ERR(&ebuf)) {
        throw std::runtime_error("the benchmark's request does not parse, line " +
                                 std::to_string(ebuf.rec_id));
    }
    return flist;
}

}  // namespace

// Example: SQLite at the defaults gives scratch/request_sqlite_level1, and with statsOff it gives
// scratch/request_sqlite_level1_nostats.
RequestFixture::RequestFixture(const std::filesystem::path& scratch, const Database& database, int logLevel,
                               bool statsOff)
    : dir_(scratch / ("request_" + std::string(database.postgres ? "pg" : "sqlite") + "_level" +
                      std::to_string(logLevel) + (statsOff ? "_nostats" : ""))),
      database_(database) {
    std::filesystem::create_directories(dir_);
    // The log file lives inside the folder, and the "stats folder = off" line is written only when
    // statsOff is true.
    write(dir_ / "zenTavo.cnf",
          "ODBC Name = " + database.dsn + "\ndb user = " + database.user +
              "\ndb password = " + database.password +
              "\nzentavo id = 0.0.0.1 /service/zentavo 1 0\nlog level = " + std::to_string(logLevel) +
              "\nlog file = " + (dir_ / "fmzt.log").string() + "\n" +
              (statsOff ? "stats folder = off\n" : ""));
    write(dir_ / "event_code.txt", ruleTable());
}

Flist firingRequest(long objectId) {
    return request(objectId, 5);
}
Flist quietRequest() {
    // Always object 1. With field 3 at 9, no rule fires, so the id is never recorded.
    return request(1, 9);
}

void logTo(const std::filesystem::path& dir, int32_t level) {
    int32_t error = 0;
    pinlog_path_set((dir / "fmzt.log").c_str(), &error);
    if (error != 0) {
        throw std::runtime_error("cannot log to " + dir.string());
    }
    // The level is set only after the path is accepted; a failed path throws first.
    pin_err_set_level(level);
}

}  // namespace fmzt::bench
