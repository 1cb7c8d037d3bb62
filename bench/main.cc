// fmzt_bench: the in-process costs of the module and of its event store.
//
// usage: fmzt_bench --pooling=yes|no [Google Benchmark flags]
// The driver manager reads its pooling switch once per process, so one run
// measures one of the two; run_benchmarks.sh runs both.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "bench_databases.h"
#include "breaker_bench.h"
#include "pipeline_bench.h"
#include "spool_first_bench.h"
#include "stats_bench.h"
#include "store_bench.h"
#include "summary.h"

namespace {

constexpr const char* kPoolingFlag = "--pooling=";

// The module writes diagnostic lines to standard output on every request;
// the figures go to a copy of it made before it is sent to /dev/null.
class FiguresStream {
public:
    // Appending: standard output may be a file that already holds lines.
    FiguresStream() : fd_(dup(STDOUT_FILENO)), out_("/dev/fd/" + std::to_string(fd_), std::ios::app) {
        std::fflush(stdout);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~FiguresStream() {
        out_.flush();
        std::fflush(stdout);
        dup2(fd_, STDOUT_FILENO);
        close(fd_);
    }
    FiguresStream(const FiguresStream&) = delete;
    FiguresStream& operator=(const FiguresStream&) = delete;

    std::ostream& out() { return out_; }

private:
    int fd_;
    std::ofstream out_;
};

}  // namespace

int main(int argc, char** argv) {
    int pooling = -1;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], kPoolingFlag, std::strlen(kPoolingFlag)) == 0) {
            const std::string value = argv[i] + std::strlen(kPoolingFlag);
            pooling = value == "yes" ? 1 : value == "no" ? 0 : -1;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    if (pooling < 0) {
        std::cerr << "usage: fmzt_bench --pooling=yes|no [benchmark flags]\n";
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 2;
    }
    try {
        const fmzt::bench::BenchDatabases databases(pooling == 1);
        fmzt::bench::registerStoreBenchmarks(databases);
        fmzt::bench::registerPipelineBenchmarks(databases);
        fmzt::bench::registerBreakerBenchmarks(databases);
        FiguresStream figures;
        fmzt::bench::CollectingReporter reporter;
        reporter.SetOutputStream(&figures.out());
        reporter.SetErrorStream(&std::cerr);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        fmzt::bench::printSummary(figures.out(), databases, reporter.millis());
        fmzt::bench::printPairedEvents(figures.out(), databases);
        fmzt::bench::printSpoolFirst(figures.out(), databases);
        fmzt::bench::printPairedStats(figures.out(), databases);
        fmzt::bench::printStatementLog(figures.out(), databases);
    } catch (const std::exception& e) {
        std::cerr << "fmzt_bench: " << e.what() << "\n";
        return 1;
    }
    benchmark::Shutdown();
    return 0;
}
