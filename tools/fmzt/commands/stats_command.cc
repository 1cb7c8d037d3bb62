// fmzt stats: what the module counted in every host process that shares
// the stats folder zenTavo.cnf names, with the spool's figures: a table per
// data source, or Prometheus's text format for a collector.
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "Event/event_spool.h"
#include "FmEvent/connector_settings.h"
#include "Stats/prometheus_text.h"
#include "Stats/stats_folder.h"
#include "atomic_file.h"
#include "commands.h"
#include "infUtilities/text.h"
#include "pcm.h"
#include "quiet_stdout.h"
#include "stats_table.h"

namespace fmzt::tool {
namespace {

// The two values --format accepts. addStatsCommand limits the option to exactly these, so runStats
// treats anything but kPrometheusFormat as the table.
constexpr const char* kTableFormat = "table";
constexpr const char* kPrometheusFormat = "prometheus";

// CLI11 fills this while parsing and the callback reads it afterwards. It is held by a shared_ptr
// so it outlives addStatsCommand.
struct StatsOptions {
    std::optional<std::string> configDir;
    std::string format = kTableFormat;
    // Unset means standard output. When set, the text goes through writeFileAtomically.
    std::optional<std::string> output;
};

// What waits in the spool and its dead letters, per data source; the settings' own data source
// is always there, at 0 when nothing waits. Empty with the spool off.
stats::SpoolByDataSource spoolFigures(const ConnectorSettings& settings) {
    // No path means no spool is set up. The caller then shows no spool figures instead of failing.
    const std::optional<std::string> path = spoolPath(settings);
    if (!path) {
        return {};
    }
    EventSpool spool(*path);
    const std::optional<std::vector<SpoolDepth>> depths = spool.waiting();
    // Dead letters are read only when the depths came back, so lastError in the message still
    // describes the first failed read.
    const std::optional<std::vector<DeadLetter>> deadLetters = depths ? spool.deadLetters() : std::nullopt;
    if (!depths || !deadLetters) {
        throw std::runtime_error("cannot read the spool " + *path + ": " + spool.lastError());
    }
    stats::SpoolByDataSource figures;
    // operator[] inserts a zeroed entry for the settings' own data source, so it shows 0 even when
    // the spool holds nothing of it.
    figures[settings.dsn];
    const std::time_t now = std::time(nullptr);
    for (const SpoolDepth& depth : *depths) {
        stats::SpoolFigures& f = figures[depth.dataSource];
        f.waiting = static_cast<uint64_t>(depth.events);
        // A negative age clamps to 0. For example, now 100 and oldestChange 105 give -5, which is
        // shown as 0.
        f.oldestAgeSeconds = std::max<int64_t>(0, static_cast<int64_t>(now - depth.oldestChange));
    }
    for (const DeadLetter& letter : *deadLetters) {
        // Each dead letter adds one to its event's data source, creating an entry even when that
        // source has nothing waiting.
        ++figures[letter.event.dataSource].deadLetters;
    }
    return figures;
}

// The settings the module would read; nothing of the search is logged.
ConnectorSettings readSettings(const std::optional<std::string>& configDir) {
    // The guard is held for the whole function, so it covers both the search and the load below.
    const QuietStdout quiet;
    pin_err_set_level(PIN_ERR_LEVEL_NONE);
    // With --config the file is DIR/ plus the file name, without any search. Otherwise the found
    // file is used, or the bare name in the current folder when the search finds none.
    const std::string file = configDir ? *configDir + "/" + kConfigFileName
                                       : findConnectorSettingsFile().value_or(kConfigFileName);
    ConnectorSettings settings;
    if (!loadConnectorSettings(file, settings)) {
        throw std::runtime_error("cannot read the settings in " + file +
                                 " (\"fmzt check\" tells what is wrong with it)");
    }
    return settings;
}

int runStats(const StatsOptions& options) {
    const ConnectorSettings settings = readSettings(options.configDir);
    // No folder means stats are off in the settings. The command then ends with 1 before reading
    // any stats file.
    const std::optional<std::string> folder = statsFolder(settings);
    if (!folder) {
        std::cerr << "fmzt stats: stats are off (\"" << kStatsKey << " = " << kStatsOff
                  << "\" in zenTavo.cnf)\n";
        return 1;
    }
    // Before the first request of any host process there is no folder yet:
    // every count is still 0.
    const bool counted = std::filesystem::exists(*folder);
    // With no folder, the default reading carries no problems, and the table adds "no request
    // counted yet".
    const stats::FolderReading reading = counted ? stats::readStatsFolder(*folder) : stats::FolderReading{};
    for (const std::string& problem : reading.problems) {
        std::cerr << "fmzt stats: " << problem << "\n";
    }
    // A failing spool read throws here, after the folder's problems have already gone to standard
    // error.
    const stats::SpoolByDataSource spool = spoolFigures(settings);

    std::string text;
    if (options.format == kPrometheusFormat) {
        text = stats::prometheusText(reading, spool);
    } else {
        // For example, two live processes give "stats folder F: 2 host processes counting now"
        // followed by the table.
        text = "stats folder " + *folder + ": " + std::to_string(reading.liveProcesses) +
               (reading.liveProcesses == 1 ? " host process" : " host processes") + " counting now" +
               (counted ? "" : "; no request counted yet") + "\n" + statsTable(reading, spool);
    }
    if (!options.output) {
        std::cout << text;
    } else if (std::string error; !writeFileAtomically(*options.output, text, &error)) {
        throw std::runtime_error(error);
    }
    // Problems with single stats files still let the output be written, but they make the exit
    // status 1.
    return reading.problems.empty() ? 0 : 1;
}

}  // namespace

// Registers the subcommand. status is written only by the callback, which CLI11 runs after a
// successful parse, and main returns it afterwards.
void addStatsCommand(CLI::App& fmzt, int& status) {
    auto options = std::make_shared<StatsOptions>();
    CLI::App* command = fmzt.add_subcommand("stats", "Show what the module counted in every host process.");
    command
        ->add_option("--config", options->configDir,
                     "read DIR/zenTavo.cnf (default: the first ZT_PORTAL_PATH entry that holds it, as the "
                     "module finds it, else the current folder)")
        ->type_name("DIR");
    command
        ->add_option("--format", options->format,
                     "table: one line per data source with the events fired, recorded, merged, spooled, "
                     "waiting, the oldest waiting, lost, and the request time's 50th and 99th percentiles; "
                     "prometheus: Prometheus's text exposition format")
        ->type_name("FORMAT")
        ->capture_default_str()
        ->check(CLI::IsMember({kTableFormat, kPrometheusFormat}));
    command
        ->add_option("--output", options->output,
                     "write to FILE instead of standard output, whole or not at all (for node_exporter's "
                     "textfile collector, name it *.prom)")
        ->type_name("FILE");
    command->footer(
        "Sums the stats files of every host process in the stats folder (\"stats folder\"\n"
        "in zenTavo.cnf, else \"<log file>.stats\"), processes that exited or were killed\n"
        "included, and reads the spool file for the events waiting in it. Counters never\n"
        "go down. Exit status 0 when done, 1 when stats are off or a file could not be\n"
        "read, 2 on wrong usage.");
    // options is captured by shared_ptr and status by reference, so status must outlive the parse,
    // as main's local does.
    command->callback([options, &status] {
        try {
            status = runStats(*options);
        } catch (const std::exception& error) {
            std::cerr << "fmzt stats: " << error.what() << "\n";
            status = 1;
        }
    });
}

}  // namespace fmzt::tool
