// Collects the per-iteration times of the benchmarks as the console shows
// them, and prints the figures that compare them: store/floor, 10^5/10^3,
// module/floor, the parts of a request, level 3 against level 1.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <ostream>
#include <string>

#include "bench_databases.h"

namespace fmzt::bench {

class CollectingReporter : public benchmark::ConsoleReporter {
public:
    CollectingReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override;
    // Milliseconds per iteration by benchmark name; absent when it failed
    // or did not run.
    const std::map<std::string, double>& millis() const { return millis_; }

private:
    std::map<std::string, double> millis_;
};

void printSummary(std::ostream& out, const BenchDatabases& databases,
                  const std::map<std::string, double>& millis);

}  // namespace fmzt::bench
