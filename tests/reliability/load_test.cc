// Several host processes recording into one database at once, PostgreSQL
// or SQLite, with requests for a few shared objects at differing
// priorities, so that identifier allocations meet and pending events merge.
//
// FMZT_LOAD_PROCESSES and FMZT_LOAD_REQUESTS (per process) size the run;
// tests/reliability/run_load.sh uses them for its figures. The rate printed
// is for information only; nothing here depends on time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "reliability_fixture.h"

namespace fmzt::test {
namespace {

int sizeFromEnvironment(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

struct Request {
    int object;
    int priority;
};

// What the log of one host process says of its requests, in order: the
// key of each event and the identifier handed out for it.
std::vector<std::pair<std::string, std::string>> keysAndIds(const std::vector<LogRecord>& log) {
    std::vector<std::pair<std::string, std::string>> out;
    std::string key;
    const std::string keyHead = "objKey = |";
    const std::string idHead = "eventId = |";
    for (const LogRecord& r : log) {
        if (r.text.starts_with(keyHead)) {
            key = r.text.substr(keyHead.size(), r.text.find('|', keyHead.size()) - keyHead.size());
        } else if (r.text.starts_with(idHead)) {
            out.emplace_back(key,
                             r.text.substr(idHead.size(), r.text.find('|', idHead.size()) - idHead.size()));
        }
    }
    return out;
}

class MultiProcessLoad : public ::testing::TestWithParam<Database> {};

TEST_P(MultiProcessLoad, EveryEventIsRecordedOrMergedUnderOneIdentifier) {
    const Database& database = GetParam();
    const int processes = sizeFromEnvironment("FMZT_LOAD_PROCESSES", 3);
    const int perProcess = sizeFromEnvironment("FMZT_LOAD_REQUESTS", 40);
    const int fired = processes * perProcess;
    // At level 1 (as measured for speed) the log names no identifiers: the
    // checks that need them are left out, the tables' are kept.
    const int logLevel = sizeFromEnvironment("FMZT_LOAD_LOG_LEVEL", 3);
    const bool detailed = logLevel >= 3;
    // Few enough objects that most events meet a pending one of another
    // process.
    const int objects = std::max(4, fired / 8);
    installSources();
    resetEventTables(database);

    std::vector<std::unique_ptr<HostProcess>> hosts;
    std::map<std::string, int> lowestPriority;
    for (int p = 0; p < processes; ++p) {
        std::minstd_rand random(static_cast<unsigned>(p) + 1U);
        std::vector<std::string> requests;
        for (int i = 0; i < perProcess; ++i) {
            const Request r{1 + static_cast<int>(random() % static_cast<unsigned>(objects)),
                            1 + static_cast<int>(random() % 3U)};
            requests.push_back(requestText(r.object, r.priority));
            const auto slot = lowestPriority.emplace(objectKey(r.object), r.priority).first;
            slot->second = std::min(slot->second, r.priority);
        }
        hosts.push_back(std::make_unique<HostProcess>(database, requests, std::vector<std::string>{},
                                                      std::to_string(logLevel)));
    }

    const auto started = std::chrono::steady_clock::now();
    for (auto& host : hosts) {
        host->start();
    }
    for (auto& host : hosts) {
        EXPECT_TRUE(host->finish()) << host->output();
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;

    const std::vector<Row> rows = eventRows(database);
    EXPECT_EQ(tableFaults(rows, currentEventId(database)), std::vector<std::string>{});
    // Every event fired was given an identifier, and no identifier twice.
    std::map<std::string, std::string> keyOfId;
    int notRecorded = 0;
    std::string lossReasons;
    for (const auto& host : hosts) {
        const std::vector<LogRecord> log = host->workspace().log();
        for (const auto& [key, id] : keysAndIds(log)) {
            EXPECT_TRUE(keyOfId.emplace(id, key).second) << "identifier " << id << " handed out twice";
        }
        std::string storeSaid;
        for (const LogRecord& r : log) {
            if (r.file == "EventFacilitiesDll/Event") {
                storeSaid = r.text;
            } else if (r.text.find("EVENT NOT RECORDED") != std::string::npos) {
                ++notRecorded;
                lossReasons += "\n  " + storeSaid;
            }
        }
    }
    EXPECT_EQ(notRecorded, 0) << "events lost; the store said:" << lossReasons;
    EXPECT_EQ(currentEventId(database), std::to_string(fired + 1));
    if (detailed) {
        EXPECT_EQ(keyOfId.size(), static_cast<std::size_t>(fired));
    }

    // A row is an event inserted under its own identifier; an identifier in
    // no row is an event merged into a pending one of the same key.
    std::map<std::string, std::vector<const Row*>> rowsOfKey;
    for (const Row& row : rows) {
        rowsOfKey[row[1].value_or("")].push_back(&row);
        if (!detailed) {
            continue;
        }
        const auto allocated = keyOfId.find(row[0].value_or(""));
        ASSERT_NE(allocated, keyOfId.end()) << "row " << row[0].value_or("NULL") << " of no request";
        EXPECT_EQ(allocated->second, row[1]) << "row " << *row[0] << " holds another request's key";
    }
    std::set<std::string> inserted;
    for (const Row& row : rows) {
        inserted.insert(row[0].value_or(""));
    }
    int merges = 0;
    for (const auto& [id, key] : keyOfId) {
        if (inserted.count(id) == 0) {
            ++merges;
            EXPECT_TRUE(rowsOfKey.count(key) != 0) << "event " << id << " merged into nothing";
        }
    }
    if (detailed) {
        EXPECT_EQ(static_cast<int>(rows.size()) + merges, fired);
    } else {
        merges = fired - static_cast<int>(rows.size());
    }
    // Each object's pending events together hold the lowest priority any of
    // its requests asked for.
    int twins = 0;
    for (const auto& [key, lowest] : lowestPriority) {
        const std::vector<const Row*>& mine = rowsOfKey[key];
        ASSERT_FALSE(mine.empty()) << key << " has no row";
        twins += static_cast<int>(mine.size()) - 1;
        int recordedLowest = 4;
        for (const Row* row : mine) {
            recordedLowest = std::min(recordedLowest, std::atoi(row->at(4).value_or("9").c_str()));
        }
        EXPECT_EQ(recordedLowest, lowest) << key;
    }
    EXPECT_EQ(twins, 0) << "second pending rows: the unique pending index lets only one in";

    std::cout << "load: " << database.name << ": " << processes << " processes x " << perProcess
              << " requests: " << fired << " events (" << rows.size() << " rows, " << merges << " merges, "
              << twins << " second pending rows) in " << took.count()
              << " s = " << static_cast<double>(fired) / took.count() << " events/s\n";
}

INSTANTIATE_TEST_SUITE_P(Databases, MultiProcessLoad, ::testing::Values(kPostgres, kSqlite),
                         [](const ::testing::TestParamInfo<Database>& database) {
                             return std::string(database.param.postgres ? "PostgreSQL" : "SQLite");
                         });

}  // namespace
}  // namespace fmzt::test
