/*
 * Collects the time per iteration of every benchmark run and prints comparison tables from it,
 * each figure looked up by a name such as "floor/<label>", "store/<label>" or
 * "request/<engine>/<outcome>". CollectingReporter fills its map while Google Benchmark runs.
 * printSummary then reads that map and prints the event tables followed by the request tables. A
 * name missing from the map prints as "-", so a benchmark that failed or was filtered out leaves a
 * gap in the table instead of stopping the report. The plan table also opens a session on each
 * database.
 */
#include "summary.h"

#include <cstdio>
#include <optional>

#include "sql_session.h"

namespace fmzt::bench {
namespace {

using Times = std::map<std::string, double>;

// Absence is kept apart from zero, so a missing benchmark never counts as a time of 0.
std::optional<double> get(const Times& t, const std::string& name) {
    const auto it = t.find(name);
    return it == t.end() ? std::nullopt : std::optional<double>(it->second);
}

// snprintf stops at the buffer's size, so a result longer than 31 characters is cut short.
std::string format(const char* pattern, double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}

std::string ms(std::optional<double> v) {
    // Four decimals, e.g. 1.5 prints as "1.5000".
    return v ? format("%.4f", *v) : "-";
}

std::string ratio(std::optional<double> a, std::optional<double> b) {
    // Both values must exist and the divisor must be positive, e.g. store 0.9 and floor 0.3 give
    // "3.00"; a zero floor gives "-" and is never divided by.
    return a && b && *b > 0 ? format("%.2f", *a / *b) : "-";
}

std::string cell(const std::string& text, std::size_t width) {
    // Pads to the column width, e.g. "ab" in width 5 becomes "ab   ". Text at or past the width
    // gets a single space so that neighbouring columns stay apart.
    return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

// The lookup's plan as the database gives it for literal values: the index
// must serve it, or the cost grows with the table.
std::string lookupPlan(const Database& d) {
    const std::string where =
        " FROM TAVO_EVENTS WHERE \"OBJECT_NAME\" = 'Account' AND \"OBJECT_KEY\" = 's1' AND \"OBJECT_VERB\" = "
        "'Update' AND \"EVENT_STATUS\" = '0'";
    // The plan is read through the admin connection string, separately from the benchmarked path.
    test::SqlSession session(d.adminConnectionString);
    std::string plan;
    // PostgreSQL takes EXPLAIN and SQLite takes EXPLAIN QUERY PLAN; the same WHERE clause goes to
    // both.
    for (const test::Row& row :
         session.query((d.postgres ? "EXPLAIN SELECT *" : "EXPLAIN QUERY PLAN SELECT *") + where)) {
        // The last column holds the plan text under either engine; rows are joined with " / " into
        // one line.
        const std::optional<std::string>& text = row.back();
        plan += (plan.empty() ? "" : " / ") + text.value_or("");
    }
    return plan;
}

void printEvents(std::ostream& out, const BenchDatabases& databases, const Times& t) {
    out << "\nRecording one event, ms per event (" << (databases.pooling() ? "with" : "without")
        << " pooling)\n";
    const std::size_t w = 13;
    out << cell("", 24) << cell("floor", w) << cell("store", w) << cell("store/floor", w) << "\n";
    for (const Database& d : databases.all()) {
        const auto floor = get(t, "floor/" + d.label);
        const auto store = get(t, "store/" + d.label);
        out << cell(d.label, 24) << cell(ms(floor), w) << cell(ms(store), w) << cell(ratio(store, floor), w)
            << "\n";
    }
    out << "\n10^5/10^3 of the cost per event\n"
        << cell("", 24) << cell("floor", w) << cell("store", w) << "\n";
    // Reads names such as "floor/pg/1e5" over "floor/pg/1e3". A ratio near 1.00 means the cost per
    // event does not grow with the table.
    for (const char* engine : {"sqlite", "pg"}) {
        const std::string small = std::string(engine) + "/1e3";
        const std::string large = std::string(engine) + "/1e5";
        out << cell(engine, 24);
        for (const char* kind : {"floor/", "store/"}) {
            out << cell(ratio(get(t, kind + large), get(t, kind + small)), w);
        }
        out << "\n";
    }
    out << "\nPlan of the duplicate lookup\n";
    for (const Database& d : databases.all()) {
        out << cell(d.label, 24) << lookupPlan(d) << "\n";
    }
}

void printRequests(std::ostream& out, const Times& t) {
    const std::size_t w = 13;
    out << "\nOne request through the module (64 rules x 8 constraints), ms\n"
        << cell("", 20) << cell("request", w) << cell("files", w) << cell("evaluate", w)
        << cell("database", w) << cell("parts sum", w) << cell("floor", w) << cell("module/floor", w) << "\n";
    for (const char* engine : {"sqlite", "pg"}) {
        for (const char* outcome : {"/event", "/no_event"}) {
            const auto request = get(t, std::string("request/") + engine + outcome);
            const auto files = get(t, "part/files");
            const auto evaluate = get(t, std::string("part/evaluate") + outcome);
            const auto database = get(t, std::string("part/database/") + engine + outcome);
            // The sum exists only when all three parts ran.
            const auto sum = files && evaluate && database
                                 ? std::optional<double>(*files + *evaluate + *database)
                                 : std::nullopt;
            const bool fires = std::string(outcome) == "/event";
            // Only the "/event" outcome records an event, so only it is compared with the floor
            // from the 10^3 table; "/no_event" rows show "-" there.
            const auto floor = fires ? get(t, std::string("floor/") + engine + "/1e3") : std::nullopt;
            out << cell(std::string(engine) + outcome, 20) << cell(ms(request), w) << cell(ms(files), w)
                << cell(ms(evaluate), w) << cell(ms(database), w) << cell(ms(sum), w) << cell(ms(floor), w)
                << cell(ratio(request, floor), w) << "\n";
        }
    }
    out << "\nThe quiet path against its floor (the 512 lookups and comparisons straight on the host "
           "library), us\n"
        << cell("", 28) << cell("figure", w) << cell("floor", w) << cell("ratio", w) << "\n";
    const auto quietRow = [&](const std::string& label, const std::string& name,
                              const std::string& floorName) {
        const auto figure = get(t, name);
        const auto floor = get(t, floorName);
        // Milliseconds times 1000 gives microseconds, e.g. 0.00125 ms prints as "1.25". The ratio
        // uses the millisecond values, where the unit cancels.
        const auto us = [](std::optional<double> v) {
            return v ? format("%.2f", *v * 1000.0) : std::string("-");
        };
        out << cell(label, 28) << cell(us(figure), w) << cell(us(floor), w) << cell(ratio(figure, floor), w)
            << "\n";
    };
    quietRow("evaluation, level 1", "part/evaluate/no_event", "floor/evaluate/no_event");
    quietRow("request, level 1 (SQLite)", "request/sqlite/no_event", "floor/evaluate/no_event");
    quietRow("request, level 1 (PostgreSQL)", "request/pg/no_event", "floor/evaluate/no_event");
    quietRow("evaluation, level 3", "log/evaluate/no_event/level3", "floor/evaluate/no_event");
    quietRow("request, level 3 (SQLite)", "log/request/no_event/level3", "floor/evaluate/no_event");
    quietRow("evaluation with event, level 1", "part/evaluate/event", "floor/evaluate/event");

    out << "\nLogging, us: level 1 (filtered out) against level 3 (written)\n";
    const auto us = [&](const std::string& name) {
        const auto v = get(t, name);
        return v ? format("%.3f", *v * 1000.0) : std::string("-");
    };
    out << cell("full evaluation", 20) << cell(us("part/evaluate/event"), w)
        << cell(us("log/evaluate/level3"), w) << "\n"
        << cell("one record", 20) << cell(us("log/record/filtered"), w) << cell(us("log/record/written"), w)
        << "\n"
        << cell("the request flist", 20) << cell(us("log/flist/filtered"), w)
        << cell(us("log/flist/written"), w) << "\n";
}

}  // namespace

void CollectingReporter::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        // Only plain iteration runs that succeeded are kept, so aggregate rows such as mean or
        // median never overwrite a figure.
        if (!run.error_occurred && run.iterations > 0 && run.run_type == Run::RT_Iteration) {
            // The accumulated real time is in seconds, e.g. 0.6 s over 2000 iterations gives 0.3
            // ms. A later run under the same function name replaces the earlier one.
            millis_[run.run_name.function_name] =
                run.real_accumulated_time * 1000.0 / static_cast<double>(run.iterations);
        }
    }
}

void printSummary(std::ostream& out, const BenchDatabases& databases, const Times& millis) {
    printEvents(out, databases, millis);
    printRequests(out, millis);
}

}  // namespace fmzt::bench
