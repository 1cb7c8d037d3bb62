// The module loaded as a host loads it and called for many requests in one
// process against an SQLite event database reached through a pooled data
// source: a mix of requests that record an event (most of them merged into
// a pending one) and requests that fire none. After a warm-up, the live
// heap, the resident memory and the open descriptors are measured; at the
// end they must not have grown beyond noise. A leaked ODBC handle or
// connection shows as heap or descriptors that grow with every request;
// memory lost for good is also reported by LeakSanitizer when the process
// exits. Every event must have been recorded or merged. Now and then the
// events table is away for one request: its event goes to the spool and
// comes back with the next, so the spool's memory and descriptors are
// measured too.
//
// FMZT_LONGRUN_REQUESTS sets the number of requests (2000 when unset);
// FMZT_LONGRUN_POOLING=no turns the driver manager's connection pooling
// off, as the project's own data sources have it: every request then opens
// and closes its connection.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "odbc_config.h"
#include "pcm.h"
#include "sql_session.h"
#include "sqlite_database.h"
#include "temp_dir.h"

#if defined(__SANITIZE_ADDRESS__)
#define FMZT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FMZT_ASAN 1
#endif
#endif

#ifdef FMZT_ASAN
#include <sanitizer/allocator_interface.h>

// Freed memory waits in AddressSanitizer's quarantine before it is reused;
// the default 256 MiB would fill during most of a short run and read as
// growth. A smaller quarantine fills during the warm-up and still catches
// a use after free. An ASAN_OPTIONS setting overrides this.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=16";
}
#endif

namespace fmzt::test {
namespace {

constexpr const char* kDsn = "fmzt_longrun";
constexpr const char* kConnectorUser = "0.0.0.1 /service/zentavo 1 0";
constexpr const char* kOtherUser = "0.0.0.1 /service/admin 2 0";
constexpr int kAccounts = 40;  // distinct keys: every event after the first per key merges
constexpr int kDefaultRequests = 2000;
// Requests from one request whose event goes to the spool to the next; a
// multiple of 4, so that the request fires.
constexpr int kOutageEvery = 200;

// What grows when the module leaks.
struct Footprint {
    std::size_t heapBytes = 0;  // live heap
    std::size_t residentBytes = 0;
    int openDescriptors = 0;
};

constexpr std::size_t kKiB = 1024;

#ifdef FMZT_ASAN
// AddressSanitizer counts the live bytes exactly. Its allocator keeps
// freed memory mapped per size class and moves through it, so resident
// memory climbs by a few MiB before it levels off (about 7 MiB over
// 100,000 requests, with the live heap unchanged).
std::size_t heapInUse() {
    return __sanitizer_get_current_allocated_bytes();
}
constexpr std::size_t kHeapNoise = 64 * kKiB;
constexpr std::size_t kResidentNoise = 16 * kKiB * kKiB;
#else
// glibc counts the chunks parked in its thread caches as in use: some KiB
// come and go (70 KiB over 100,000 requests); resident memory holds still.
std::size_t heapInUse() {
    return mallinfo2().uordblks;
}
constexpr std::size_t kHeapNoise = 256 * kKiB;
constexpr std::size_t kResidentNoise = 2 * kKiB * kKiB;
#endif

std::size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t sizePages = 0;
    std::size_t residentPages = 0;
    statm >> sizePages >> residentPages;
    return residentPages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

int openDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

Footprint measure() {
    return {heapInUse(), residentBytes(), openDescriptors()};
}

std::ostream& operator<<(std::ostream& out, const Footprint& f) {
    return out << "heap " << f.heapBytes / kKiB << " KiB, resident " << f.residentBytes / kKiB << " KiB, "
               << f.openDescriptors << " descriptors";
}

int requestCount() {
    const char* text = std::getenv("FMZT_LONGRUN_REQUESTS");
    return text != nullptr ? std::stoi(text) : kDefaultRequests;
}

// The driver manager reads its pooling switch once per process, so one
// process runs with one setting.
bool pooling() {
    const char* text = std::getenv("FMZT_LONGRUN_POOLING");
    return text == nullptr || std::string(text) != "no";
}

struct FlistRelease {
    void operator()(pin_flist_t* flistp) const { pin_flist_destroy(flistp, nullptr); }
};
using OwnedFlist = std::unique_ptr<pin_flist_t, FlistRelease>;

OwnedFlist parse(const std::string& text) {
    pin_errbuf_t ebuf{};
    OwnedFlist flistp(pin_flist_from_text(text.c_str(), &ebuf));
    if (flistp == nullptr) {
        throw std::runtime_error("bad flist text at line " + std::to_string(ebuf.rec_id) + ":\n" + text);
    }
    return flistp;
}

std::string accountPoid(int account) {
    return "0.0.0.1 /account " + std::to_string(1000 + account) + " 0";
}

// An update of an account (array 11 with two elements) whose element 1
// holds the amount that the rule's constraint tests.
std::string accountUpdate(int account, int amount, const char* user) {
    return "0 PIN_FLD_POID POID [0] \"" + accountPoid(account) + "\"\n0 PIN_FLD_USERID POID [0] \"" + user +
           "\"\n0 11 ARRAY [0]\n1 7 ENUM [0] 0\n0 11 ARRAY [1]\n1 7 ENUM [0] " + std::to_string(amount) +
           "\n";
}

// The module, loaded with dlopen and unloaded (which closes its store)
// when this goes away.
class LoadedModule {
public:
    LoadedModule() : handle_(dlopen(FMZT_MODULE_PATH, RTLD_NOW | RTLD_LOCAL)) {
        if (handle_ == nullptr) {
            throw std::runtime_error(std::string("cannot load the module: ") + dlerror());
        }
        auto config = reinterpret_cast<fm_config_func_t>(dlsym(handle_, "fm_zt_pol_config_func"));
        handler_ = reinterpret_cast<fm_op_func_t>(dlsym(handle_, config()[0].func_name));
    }
    ~LoadedModule() { dlclose(handle_); }
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    // True for a normal answer: no error (a change made by the connector's
    // own user is answered without a return flist).
    bool call(pcm_context_t ctx, const pin_flist_t* request) const {
        cm_nap_connection_t connection{};
        connection.ctx = ctx;
        pin_errbuf_t ebuf{};
        pin_flist_t* out = nullptr;
        handler_(&connection, 1234321, 0, const_cast<pin_flist_t*>(request), &out, &ebuf);
        const OwnedFlist answer(out);
        return !PIN_ERR_IS_ERR(&ebuf);
    }

private:
    void* handle_;
    fm_op_func_t handler_ = nullptr;
};

class LongRunTest : public ::testing::Test {
protected:
    LongRunTest() {
        // The driver manager reads where its files are at the first ODBC call.
        pointDriverManagerAt(dir_.path() / "odbc");
        database_ = createSqliteDatabase(dir_.path() / "events.db");
        installOdbcConfig(dir_.path() / "odbc",
                          {pooling(), {{kDsn, kSqliteDriver, sqliteAttributes(database_)}}});
        setenv("ZT_PORTAL_PATH", dir_.path().c_str(), 1);
        dir_.write("zenTavo.cnf", std::string("ODBC Name = ") + kDsn +
                                      "\ndb user =\ndb password =\nzentavo id = " + kConnectorUser +
                                      "\nlog level = 1\nlog file = " + (dir_.path() / "fmzt.log").string() +
                                      "\n");
        dir_.write("event_code.txt",
                   "/account | U | 11 | 16 | 16 exists & 11:1-7;3 >= 100 | Account.Update | 3 | changed\n"
                   "/service/ip | C | 11 | 16 | 16 exists | Ip.Create | 1 | new\n");
    }
    ~LongRunTest() override { unsetenv("ZT_PORTAL_PATH"); }

    TempDir dir_;
    ScopedCwd cwd_{dir_.path()};
    std::filesystem::path database_;
};

TEST_F(LongRunTest, ManyRequestsLeaveMemoryAndDescriptorsAsAfterWarmUp) {
    const int requests = requestCount();
    const int warmUp = std::min(500, requests / 4);

    // Every fourth request fires an event; the others do not: the amount is
    // below the constraint, the change is the connector's own, or the class
    // has no rule for an update.
    std::vector<OwnedFlist> firing;
    std::vector<OwnedFlist> silent;
    for (int account = 0; account < kAccounts; ++account) {
        firing.push_back(parse(accountUpdate(account, 150 + account, kOtherUser)));
        silent.push_back(parse(accountUpdate(account, 50, kOtherUser)));
        silent.push_back(parse(accountUpdate(account, 150, kConnectorUser)));
    }
    silent.push_back(
        parse("0 PIN_FLD_POID POID [0] \"0.0.0.1 /service/ip 7 0\"\n0 PIN_FLD_USERID POID [0] \"" +
              std::string(kOtherUser) + "\"\n0 11 ARRAY [0]\n0 11 ARRAY [1]\n"));

    const pcm_context_t ctx = pcm_context_open();
    for (int account = 0; account < kAccounts; ++account) {
        pin_errbuf_t ebuf{};
        pcm_context_add_object(ctx, parse("0 PIN_FLD_POID POID [0] \"" + accountPoid(account) + "\"\n").get(),
                               &ebuf);
        ASSERT_FALSE(PIN_ERR_IS_ERR(&ebuf));
    }

    // The spool in use: once every kOutageEvery requests, the table is away
    // for one request that fires, whose event goes to the spool; the next
    // request that fires replays it.
    SqlSession admin(sqliteConnectionString(database_));
    int outages = 0;
    Footprint afterWarmUp;
    {
        const LoadedModule module;
        for (int i = 0; i < requests; ++i) {
            if (i == warmUp) {
                afterWarmUp = measure();
            }
            const auto n = static_cast<std::size_t>(i);
            const bool outage = i % kOutageEvery == kOutageEvery / 2;
            const pin_flist_t* request =
                n % 4 == 0 ? firing[n / 4 % firing.size()].get() : silent[n % silent.size()].get();
            if (outage) {
                admin.execute("ALTER TABLE TAVO_EVENTS RENAME TO TAVO_EVENTS_AWAY");
            }
            ASSERT_TRUE(module.call(ctx, request)) << "request " << i << " was not answered normally";
            if (outage) {
                admin.execute("ALTER TABLE TAVO_EVENTS_AWAY RENAME TO TAVO_EVENTS");
                ++outages;
            }
        }
        const Footprint atEnd = measure();
        std::cout << (pooling() ? "with" : "without") << " pooling, after " << warmUp
                  << " requests: " << afterWarmUp << "\nafter " << requests << " requests: " << atEnd << "\n";

        EXPECT_LE(atEnd.openDescriptors, afterWarmUp.openDescriptors) << "descriptors leak";
        EXPECT_LE(atEnd.heapBytes, afterWarmUp.heapBytes + kHeapNoise) << "the live heap grows";
        EXPECT_LE(atEnd.residentBytes, afterWarmUp.residentBytes + kResidentNoise) << "resident memory grows";
    }
    pcm_context_close(ctx);

    // Every event was recorded once per account, later ones merged.
    SqlSession session(sqliteConnectionString(database_));
    const std::vector<Row> rows = session.query("SELECT EVENT_ID, OBJECT_KEY FROM TAVO_EVENTS");
    std::set<std::string> ids;
    std::set<std::string> keys;
    for (const Row& row : rows) {
        ids.insert(row[0].value_or(""));
        keys.insert(row[1].value_or(""));
    }
    EXPECT_EQ(rows.size(), static_cast<std::size_t>(std::min(kAccounts, (requests + 3) / 4)));
    EXPECT_EQ(ids.size(), rows.size()) << "an identifier was handed out twice";
    EXPECT_EQ(keys.size(), rows.size()) << "a pending event was not merged";

    std::ifstream log(dir_.path() / "fmzt.log");
    int spooled = 0;
    int replayed = 0;
    for (std::string line; std::getline(log, line);) {
        ASSERT_EQ(line.find("NOT RECORDED"), std::string::npos) << "an event was lost: " << line;
        spooled += line.starts_with("EVENT SPOOLED") ? 1 : 0;
        replayed += line.starts_with("EVENT REPLAYED") ? 1 : 0;
    }
    EXPECT_EQ(spooled, outages);
    // The event of the last outage comes back when a later request fires.
    const bool lastCameBack = (requests - 1) % kOutageEvery >= kOutageEvery / 2 + 4;
    EXPECT_EQ(replayed, lastCameBack || outages == 0 ? outages : outages - 1);
}

}  // namespace
}  // namespace fmzt::test
