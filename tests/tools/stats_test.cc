// fmzt stats on a stats folder and a spool: the table, the exposition
// format checked by promtool, written for node_exporter's textfile
// collector and scraped from a real node_exporter on a loopback port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

#include "Event/event_spool.h"
#include "Stats/process_stats.h"
#include "fmzt_process.h"
#include "temp_dir.h"

namespace fmzt::test {
namespace {

namespace fs = std::filesystem;
using stats::Counter;

// Gives a configuration with only the login and log settings; extra is appended so a case can add
// "stats folder" or other keys.
std::string configText(const std::string& extra = "") {
    return "ODBC Name = main_db\ndb user =\ndb password =\nzentavo id = 0.0.0.1 /service/zentavo 1 0\n"
           "log level = 1\nlog file = fmzt.log\n" +
           extra;
}

// What a command said and wrote: its status, then its output.
std::string shown(const ToolRun& run) {
    return "status " + std::to_string(run.status) + "\n" + run.out + run.err;
}

// Runs command through the shell with stderr merged into stdout, reading it in chunks of up to 511
// characters. The status is pclose's wait status (0 only on exit 0), or -1 when popen failed.
std::pair<int, std::string> shell(const std::string& command) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    std::string said;
    char buffer[512];
    while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        said += buffer;
    }
    const int status = pipe != nullptr ? pclose(pipe) : -1;
    return {status, said};
}

// This test process counts in the folder as a host process would: it is a
// live process of the folder while the test runs.
class StatsCommandTest : public ::testing::Test {
protected:
    // Counts for main_db into fmzt.log.stats. Ninety-nine requests of 200 µs and one of 2 s give
    // 100 observations, so p50 lands in the 100–250 µs bucket and p99 in the 250 µs bucket. The
    // spooled event is 300 s old, shown as 5 min.
    StatsCommandTest() {
        dir_.write("zenTavo.cnf", configText());
        stats::useFolder((dir_.path() / "fmzt.log.stats").string(), "main_db");
        stats::count(Counter::kRequestEvent, 5);
        stats::count(Counter::kRequestNoRule, 20);
        stats::count(Counter::kEventRecorded, 3);
        stats::count(Counter::kEventMerged, 1);
        stats::count(Counter::kEventSpooled, 1);
        for (int i = 0; i < 99; ++i) {
            stats::observe(stats::Histogram::kRequest, std::chrono::microseconds(200));
        }
        stats::observe(stats::Histogram::kRequest, std::chrono::seconds(2));
        EventSpool spool((dir_.path() / "fmzt.log.spool").string());
        SpooledEvent event;
        event.dataSource = "main_db";
        event.objName = "Account";
        event.objKey = "0.0.0.1 /account 1";
        event.objVerb = "Create";
        event.priority = "1";
        event.changeTime = std::time(nullptr) - 300;
        EXPECT_TRUE(spool.add(event)) << spool.lastError();
    }
    // Detaches this process from the folder so that nothing counts into it once dir_ is removed.
    ~StatsCommandTest() override { stats::useFolder(std::nullopt, ""); }

    ToolRun statsCommand(std::vector<std::string> args) const {
        args.insert(args.begin(), {"stats", "--config", "."});
        return runFmzt(args, dir_.path());
    }

    TempDir dir_;
};

// The row is split on whitespace so column widths do not matter; "5 min" and "176 µs" therefore
// become two words each.
TEST_F(StatsCommandTest, TheTableShowsEachDataSourceAtAGlance) {
    const ToolRun run = statsCommand({});
    ASSERT_EQ(run.status, 0) << shown(run);
    std::istringstream lines(run.out);
    std::string first, header, row;
    std::getline(lines, first);
    std::getline(lines, header);
    std::getline(lines, row);
    EXPECT_EQ(first, "stats folder fmzt.log.stats: 1 host process counting now");
    std::istringstream cells(row);
    std::vector<std::string> words;
    for (std::string w; cells >> w;) {
        words.push_back(w);
    }
    // main_db, fired 5, recorded 3, merged 1, spooled 1, 1 waiting for 5
    // min, none lost, p50 within 100-250 µs, p99 in the bucket of 250 µs.
    EXPECT_EQ(words, (std::vector<std::string>{"main_db", "5", "3", "1", "1", "1", "5", "min", "0", "176",
                                               "µs", "250", "µs"}))
        << run.out;
}

// Output goes to a file inside textfile/ with nothing on stdout.
TEST_F(StatsCommandTest, PrometheusOutputPassesPromtoolAndIsWrittenWhole) {
    fs::create_directory(dir_.path() / "textfile");
    const ToolRun run = statsCommand({"--format", "prometheus", "--output", "textfile/fmzt.prom"});
    ASSERT_EQ(run.status, 0) << shown(run);
    EXPECT_EQ(run.out, "");
    const fs::path file = dir_.path() / "textfile" / "fmzt.prom";
    const std::string text = readFile(file);
    EXPECT_NE(text.find("fmzt_events_total{data_source=\"main_db\",result=\"recorded\"} 3\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("fmzt_spool_events{data_source=\"main_db\"} 1\n"), std::string::npos) << text;
    // The folder holds exactly one entry, so no temporary or partial file is left beside
    // fmzt.prom.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
    // promtool reads the file on stdin and must print nothing at all, not even warnings.
    const auto [status, said] = shell("promtool check metrics < " + file.string());
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(said, "");
}

// A free TCP port on the loopback address, as the kernel hands one out.
int freeLoopbackPort() {
    // The zeroed address has port 0, so bind lets the kernel choose a free port, which getsockname
    // reads back. The socket is closed so the exporter can bind that port, which leaves a short
    // window in which another process could take it.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// The body of GET /metrics, or the empty text while nothing answers.
std::string scrape(int port) {
    // HTTP/1.0 makes the server close the connection after its answer, which ends the read loop.
    // The result includes the status line and headers.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string response;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
                response.append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    close(fd);
    return response;
}

TEST_F(StatsCommandTest, NodeExporterServesTheMetricsOfItsTextfileCollector) {
    const fs::path textfiles = dir_.path() / "textfile";
    fs::create_directory(textfiles);
    const ToolRun run = statsCommand({"--format", "prometheus", "--output", "textfile/fmzt.prom"});
    ASSERT_EQ(run.status, 0) << shown(run);

    const int port = freeLoopbackPort();
    const std::string listen = "--web.listen-address=127.0.0.1:" + std::to_string(port);
    const std::string directory = "--collector.textfile.directory=" + textfiles.string();
    // The child runs the exporter with only the textfile collector enabled, on the chosen port and
    // folder.
    const pid_t exporter = fork();
    ASSERT_GE(exporter, 0);
    if (exporter == 0) {
        execlp("prometheus-node-exporter", "prometheus-node-exporter", listen.c_str(),
               "--collector.disable-defaults", "--collector.textfile", directory.c_str(), "--log.level=error",
               static_cast<char*>(nullptr));
        // _exit leaves the child without running the test process's exit handlers when execlp
        // fails.
        _exit(127);
    }
    std::string scraped;
    // Polls every 50 ms up to 200 times, about 10 s, until the exporter is up and serves fmzt
    // metrics.
    for (int i = 0; i < 200 && scraped.find("fmzt_") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        scraped = scrape(port);
    }
    // Stops and reaps the exporter before the checks, so a failed expectation leaves no process
    // behind.
    kill(exporter, SIGTERM);
    waitpid(exporter, nullptr, 0);

    EXPECT_NE(scraped.find("fmzt_requests_total{data_source=\"main_db\",outcome=\"no_rule\"} 20"),
              std::string::npos)
        << scraped;
    // 100 is the 99 short requests plus the 2 s one.
    EXPECT_NE(scraped.find("fmzt_request_duration_seconds_count{data_source=\"main_db\"} 100"),
              std::string::npos);
    // The collector read the file without complaint.
    EXPECT_NE(scraped.find("node_textfile_scrape_error 0"), std::string::npos) << scraped;
}

TEST_F(StatsCommandTest, StatsOffOrAWrongFormatAreRefused) {
    const struct {
        std::string config;
        std::vector<std::string> args;
        int status;
        std::string said;
    } cases[] = {
        {configText("stats folder = OFF\n"), {}, 1, "fmzt stats: stats are off"},
        {configText(), {"--format", "json"}, 2, "--format"},
        {configText("stats folder = missing/folder\n"), {}, 0, "no request counted yet"},
    };
    // Each case overwrites zenTavo.cnf. The third points at a folder that does not exist, so
    // nothing the fixture counted is read.
    for (const auto& c : cases) {
        dir_.write("zenTavo.cnf", c.config);
        const ToolRun run = statsCommand(c.args);
        EXPECT_EQ(run.status, c.status) << shown(run);
        EXPECT_NE((run.out + run.err).find(c.said), std::string::npos) << shown(run);
    }
}

}  // namespace
}  // namespace fmzt::test
