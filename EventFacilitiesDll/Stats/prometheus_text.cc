/*
 * Renders a folder reading and the spool figures as Prometheus text. prometheusText appends, in
 * order, the counter families, the database error family, the histogram families, the three spool
 * gauges and the process gauge. Each family opens with HELP and TYPE lines from family, and each
 * sample line is built by sample from labels made by label. Data sources follow the key order of
 * their maps, so equal input gives equal output.
 */
#include "Stats/prometheus_text.h"

#include <cstdio>
#include <set>
#include <vector>

namespace fmzt::stats {
namespace {

// With up to nine significant digits, a bound of 2500 microseconds divided by 1e6 prints as
// 0.0025.
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

void family(std::string& out, const std::string& name, const char* help, const char* type) {
    out += "# HELP " + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

std::string label(const std::string& name, const std::string& value) {
    return name + "=\"" + escapedLabelValue(value) + "\"";
}

// Always writes braces, so callers pass at least one label; the unlabelled processes line is
// appended directly instead.
void sample(std::string& out, const std::string& name, const std::string& labels, const std::string& value) {
    out += name + "{" + labels + "} " + value + "\n";
}

// The counters, a family per metric name, in the order of metrics.h.
void counters(std::string& out, const Totals& totals) {
    // Several counters can share one metric name and differ only by an extra label; the first
    // counter of a name emits the whole family and later ones skip it.
    std::set<std::string> done;
    for (std::size_t i = 0; i < kCounterCount; ++i) {
        const CounterInfo& first = counterInfo(static_cast<Counter>(i));
        if (!done.insert(first.metric).second) {
            continue;
        }
        const std::string name = std::string(kMetricPrefix) + first.metric + "_total";
        family(out, name, first.help, "counter");
        for (const auto& [dataSource, values] : totals) {
            // Starts at i because no earlier counter has this name. Two counters sharing a name
            // give two lines per data source, told apart by their own label.
            for (std::size_t j = i; j < kCounterCount; ++j) {
                const CounterInfo& info = counterInfo(static_cast<Counter>(j));
                if (std::string(info.metric) != first.metric) {
                    continue;
                }
                std::string labels = label("data_source", dataSource);
                if (info.labelName != nullptr) {
                    labels += "," + label(info.labelName, info.labelValue);
                }
                sample(out, name, labels, std::to_string(values.counters[j]));
            }
        }
    }
}

void errors(std::string& out, const Totals& totals) {
    const std::string name = std::string(kMetricPrefix) + "database_errors_total";
    family(out, name,
           "Database errors the event store met, by the class of their SQLSTATE (\"none\": found by the "
           "store itself).",
           "counter");
    for (const auto& [dataSource, values] : totals) {
        for (const auto& [errorClass, count] : values.errorsByClass) {
            sample(out, name, label("data_source", dataSource) + "," + label("sqlstate_class", errorClass),
                   std::to_string(count));
        }
    }
}

void histograms(std::string& out, const Totals& totals) {
    for (std::size_t h = 0; h < kHistogramCount; ++h) {
        const HistogramInfo& info = histogramInfo(static_cast<Histogram>(h));
        const std::string name = std::string(kMetricPrefix) + info.metric;
        family(out, name, info.help, "histogram");
        for (const auto& [dataSource, values] : totals) {
            const HistogramTotals& histogram = values.histograms[h];
            const std::string source = label("data_source", dataSource);
            // Stored buckets count only their own range; the running sum makes them cumulative:
            // stored 3, 2, 0 emit 3, 5, 5.
            uint64_t cumulative = 0;
            for (std::size_t b = 0; b < kBucketCount; ++b) {
                cumulative += histogram.buckets[b];
                // Bounds are microseconds shown as seconds; an index past the last bound is the
                // +Inf bucket.
                const std::string bound = b < kBucketBoundsUs.size()
                                              ? number(static_cast<double>(kBucketBoundsUs[b]) / 1e6)
                                              : "+Inf";
                sample(out, name + "_bucket", source + "," + label("le", bound), std::to_string(cumulative));
            }
            // sumNs is in nanoseconds, so 1500000000 prints as 1.5.
            sample(out, name + "_sum", source, number(static_cast<double>(histogram.sumNs) / 1e9));
            // The running total after the last bucket counts every observation.
            sample(out, name + "_count", source, std::to_string(cumulative));
        }
    }
}

void spoolGauges(std::string& out, const SpoolByDataSource& spool) {
    const std::string waiting = std::string(kMetricPrefix) + "spool_events";
    family(out, waiting, "Events waiting in the spool for the event database.", "gauge");
    for (const auto& [dataSource, figures] : spool) {
        sample(out, waiting, label("data_source", dataSource), std::to_string(figures.waiting));
    }
    const std::string oldest = std::string(kMetricPrefix) + "spool_oldest_event_age_seconds";
    family(out, oldest, "Age of the oldest event waiting in the spool; absent while none waits.", "gauge");
    for (const auto& [dataSource, figures] : spool) {
        // When nothing waits, no sample is written rather than a zero.
        if (figures.oldestAgeSeconds) {
            sample(out, oldest, label("data_source", dataSource), std::to_string(*figures.oldestAgeSeconds));
        }
    }
    const std::string dead = std::string(kMetricPrefix) + "spool_dead_letters";
    family(out, dead, "Events set aside as dead letters in the spool: none is sent until an operator acts.",
           "gauge");
    for (const auto& [dataSource, figures] : spool) {
        sample(out, dead, label("data_source", dataSource), std::to_string(figures.deadLetters));
    }
}

}  // namespace

// The value a"b is written a\"b, and a line feed becomes the two characters \n; other bytes pass
// unchanged.
std::string escapedLabelValue(const std::string& value) {
    std::string escaped;
    for (const char c : value) {
        if (c == '\\' || c == '"') {
            escaped += '\\';
            escaped += c;
        } else if (c == '\n') {
            escaped += "\\n";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

std::string prometheusText(const FolderReading& reading, const SpoolByDataSource& spool) {
    std::string out;
    counters(out, reading.totals);
    errors(out, reading.totals);
    histograms(out, reading.totals);
    spoolGauges(out, spool);
    const std::string processes = std::string(kMetricPrefix) + "processes";
    family(out, processes, "Host processes counting in the stats folder now.", "gauge");
    out += processes + " " + std::to_string(reading.liveProcesses) + "\n";
    return out;
}

}  // namespace fmzt::stats
