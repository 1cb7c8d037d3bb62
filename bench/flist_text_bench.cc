// flist_text_bench: parsing the flist text form (pin_flist_from_text) of
// requests with many fields at one level, against a floor: one pass over
// the same text that cuts it into lines and reads each line's numbers,
// with no flist built. A parser linear in the number of fields keeps the
// ratio and the time per field the same from 1,000 to 100,000 fields.
//
// usage: flist_text_bench [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "pcm.h"

namespace {

constexpr int kSizes[] = {1000, 10000, 100000};

// A request whose top level holds `fields` integer fields, as a host log
// would show it, about 23 bytes a field.
std::string requestText(int fields) {
    std::string text = "0 PIN_FLD_POID POID [0] \"0.0.0.1 /account 1 0\"\n";
    for (int i = 0; i < fields; ++i) {
        text += "0 " + std::to_string(1000 + i) + " INT [0] " + std::to_string(i) + "\n";
    }
    return text;
}

void parse(benchmark::State& state) {
    const std::string text = requestText(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        pin_errbuf_t ebuf{};
        pin_flist_t* flistp = pin_flist_from_text(text.c_str(), &ebuf);
        if (flistp == nullptr || PIN_ERR_IS_ERR(&ebuf)) {
            state.SkipWithError("the text did not parse");
        }
        pin_flist_destroy(flistp, nullptr);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

struct Line {
    int level;
    int field;
    int value;
};

// The least any reader of the text does: every line cut and its numbers
// read, the result kept in a vector.
void floorPass(benchmark::State& state) {
    const std::string text = requestText(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::vector<Line> lines;
        std::string_view rest = text;
        while (!rest.empty()) {
            const std::size_t end = std::min(rest.find('\n'), rest.size());
            const std::string_view line = rest.substr(0, end);
            rest.remove_prefix(std::min(end + 1, rest.size()));
            Line parsed{};
            const char* p = line.data();
            const char* last = line.data() + line.size();
            p = std::from_chars(p, last, parsed.level).ptr + 1;
            p = std::from_chars(p, last, parsed.field).ptr;
            const std::size_t bracket = line.rfind(' ');
            std::from_chars(line.data() + bracket + 1, last, parsed.value);
            lines.push_back(parsed);
        }
        benchmark::DoNotOptimize(lines.data());
    }
}

class Collecting : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (!run.error_occurred && run.iterations > 0 && run.run_type == Run::RT_Iteration) {
                millis[run.benchmark_name()] =
                    run.real_accumulated_time * 1000.0 / static_cast<double>(run.iterations);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> millis;
};

}  // namespace

int main(int argc, char** argv) {
    for (const int size : kSizes) {
        benchmark::RegisterBenchmark("flist_text/parse", parse)->Arg(size)->Unit(benchmark::kNanosecond);
        benchmark::RegisterBenchmark("flist_text/floor", floorPass)->Arg(size)->Unit(benchmark::kNanosecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 2;
    }
    Collecting reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nParsing the text form, fields at one level\n%-9s %12s %12s %12s %10s\n", "fields",
                "parse ms", "floor ms", "ns/field", "parse/floor");
    for (const int size : kSizes) {
        const std::string n = "/" + std::to_string(size);
        const auto parsed = reporter.millis.find("flist_text/parse" + n);
        const auto floor = reporter.millis.find("flist_text/floor" + n);
        if (parsed == reporter.millis.end() || floor == reporter.millis.end()) {
            continue;
        }
        std::printf("%-9d %12.3f %12.3f %12.1f %10.1f\n", size, parsed->second, floor->second,
                    parsed->second * 1e6 / size, parsed->second / floor->second);
    }
    benchmark::Shutdown();
    return 0;
}
