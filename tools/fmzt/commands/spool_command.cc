// fmzt spool: the events waiting in the spool that zenTavo.cnf names; sends
// them now (--flush), or removes one on purpose (--drop ID).
#include <algorithm>
#include <climits>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>

#include "Event/event_spool.h"
#include "Event/event_store.h"
#include "FmEvent/connector_settings.h"
#include "FmEvent/spool_step.h"
#include "aligned_columns.h"
#include "commands.h"
#include "infUtilities/log_message.h"
#include "infUtilities/text.h"
#include "pcm.h"
#include "quiet_stdout.h"

namespace fmzt::tool {
namespace {

// The source name passed to logMessage, so the entries this command writes carry the same source
// as the module's own.
constexpr const char* kSourceFile = "EventFacilitiesDll/FmEvent";

// runSpool tries flush, then drop, then sendBack, and lists the spool when none is set. The
// command line allows only one of the three.
struct SpoolOptions {
    std::optional<std::string> configDir;
    bool flush = false;
    std::optional<int64_t> drop;
    std::optional<int64_t> sendBack;
};

// The settings the module would read, with the host's log set to the log
// file and level they name, so that what this command does is logged where
// the module logs. Nothing of the search is logged here.
ConnectorSettings readSettings(const std::optional<std::string>& configDir) {
    // Stdout stays quiet, and the error level stays at none, while the settings file is searched
    // for and loaded. The log level is raised only after the log path has been set.
    const QuietStdout quiet;
    pin_err_set_level(PIN_ERR_LEVEL_NONE);
    // --config DIR reads DIR/zenTavo.cnf directly. Without it, the file that the search finds is
    // used, or else the bare file name, taken from the current folder.
    const std::string file = configDir ? *configDir + "/" + kConfigFileName
                                       : findConnectorSettingsFile().value_or(kConfigFileName);
    ConnectorSettings settings;
    if (!loadConnectorSettings(file, settings)) {
        throw std::runtime_error("cannot read the settings in " + file +
                                 " (\"fmzt check\" tells what is wrong with it)");
    }
    int32_t ignored = 0;
    // The status that pinlog_path_set reports is ignored.
    pinlog_path_set(settings.logFile.c_str(), &ignored);
    // decimalValue turns the level text from the settings into the number that pin_err_set_level
    // takes.
    pin_err_set_level(decimalValue(settings.logLevel));
    return settings;
}

// Shows the two largest units and clamps a change time in the future to 0s: 59 gives "59s", 61
// gives "1m1s", 3725 gives "1h2m", and 90061 gives "1d1h".
std::string ageText(std::time_t since) {
    long long s = static_cast<long long>(std::time(nullptr) - since);
    s = s < 0 ? 0 : s;
    if (s < 60) {
        return std::to_string(s) + "s";
    }
    if (s < 3600) {
        return std::to_string(s / 60) + "m" + std::to_string(s % 60) + "s";
    }
    if (s < 86400) {
        return std::to_string(s / 3600) + "h" + std::to_string(s % 3600 / 60) + "m";
    }
    return std::to_string(s / 86400) + "d" + std::to_string(s % 86400 / 3600) + "h";
}

std::vector<SpooledEvent> allEvents(EventSpool& spool) {
    // The limit is INT_MAX, so the whole queue is read.
    std::optional<std::vector<SpooledEvent>> events = spool.oldest(std::nullopt, INT_MAX);
    // A spool that cannot be read becomes an exception. The command's callback turns that into a
    // message and exit status 1.
    if (!events) {
        throw std::runtime_error("cannot read the spool " + spool.path() + ": " + spool.lastError());
    }
    return std::move(*events);
}

std::vector<DeadLetter> allDeadLetters(EventSpool& spool) {
    std::optional<std::vector<DeadLetter>> letters = spool.deadLetters();
    if (!letters) {
        throw std::runtime_error("cannot read the spool " + spool.path() + ": " + spool.lastError());
    }
    return std::move(*letters);
}

// Prints after the queued events, headed by a blank line, with when each event became dead instead
// of its age.
void listDeadLetters(const std::vector<DeadLetter>& letters) {
    std::cout << "\n"
              << letters.size() << (letters.size() == 1 ? " dead letter" : " dead letters")
              << ", refused by the database every time (fmzt spool --send-back ID once mended)\n";
    std::vector<std::vector<std::string>> lines = {
        {"ID", "CHANGED", "DEAD SINCE", "TRIES", "DATA SOURCE", "NAME", "VERB", "KEY", "PRIORITY", "REASON"}};
    for (const DeadLetter& d : letters) {
        const SpooledEvent& e = d.event;
        lines.push_back({std::to_string(e.id), localTimeText(e.changeTime), localTimeText(d.deadTime),
                         std::to_string(e.tries), e.dataSource, e.objName, e.objVerb, e.objKey, e.priority,
                         e.lastFailure});
    }
    std::cout << alignedColumns(lines);
}

// Lists the dead letters even when the queue is empty, and always returns 0.
int listEvents(EventSpool& spool) {
    const std::vector<SpooledEvent> events = allEvents(spool);
    const std::vector<DeadLetter> letters = allDeadLetters(spool);
    if (events.empty()) {
        std::cout << "the spool " << spool.path() << " holds no event\n";
    } else {
        std::cout << "the spool " << spool.path() << ": " << events.size()
                  << (events.size() == 1 ? " event" : " events") << ", oldest first\n";
        std::vector<std::vector<std::string>> lines = {{"ID", "CHANGED", "AGE", "TRIES", "DATA SOURCE",
                                                        "NAME", "VERB", "KEY", "PRIORITY", "COMMENT",
                                                        "LAST FAILURE"}};
        for (const SpooledEvent& e : events) {
            lines.push_back({std::to_string(e.id), localTimeText(e.changeTime), ageText(e.changeTime),
                             std::to_string(e.tries), e.dataSource, e.objName, e.objVerb, e.objKey,
                             e.priority, e.comment, e.lastFailure});
        }
        std::cout << alignedColumns(lines);
    }
    if (!letters.empty()) {
        listDeadLetters(letters);
    }
    return 0;
}

// Fails with status 1 when the spool takes no such dead letter, adding the spool's own error text
// when it has one.
int sendBack(EventSpool& spool, int64_t id) {
    if (!spool.sendBack(id)) {
        std::cerr << "fmzt spool: the spool " << spool.path() << " holds no dead letter " << id
                  << (spool.lastError().empty() ? "" : ": " + spool.lastError()) << "\n";
        return 1;
    }
    // Logged at the error level, so the log records the manual action wherever errors are logged.
    logMessage(PIN_ERR_LEVEL_ERROR, kSourceFile, __LINE__, kPipelineMessageSize,
               "EVENT SENT BACK TO THE SPOOL QUEUE by fmzt spool --send-back %lld",
               static_cast<long long>(id));
    std::cout << "dead letter " << id << " is back in the queue of the spool " << spool.path() << "\n";
    return 0;
}

// Exit status 0 only when nothing is left queued for the data source of zenTavo.cnf; events for
// other data sources are counted but never sent here.
int flushEvents(EventSpool& spool, const ConnectorSettings& settings) {
    const std::size_t before = allEvents(spool).size();
    const std::size_t deadBefore = allDeadLetters(spool).size();
    EventStore& store = EventStore::instance();
    // The store is pointed at the settings' data source, user, password and the TAVO_EVENTS table
    // before it connects.
    store.replaceSettings(settings.dsn, settings.dbUser, settings.dbPassword, "TAVO_EVENTS");
    if (!store.connect()) {
        std::cerr << "fmzt spool: cannot connect to data source '" << settings.dsn
                  << "' (with log level 3 the log says why); nothing sent\n";
        return 1;
    }
    ReplayResult result = ReplayResult::kNothingLeft;
    {
        // Stdout is silenced during the replay only, so the summary below still prints.
        const QuietStdout quiet;
        result = replaySpooled(spool, settings.dsn, INT_MAX, std::chrono::hours(24), false);
    }
    // The store is closed before the spool is counted again.
    store.close();
    const std::vector<SpooledEvent> after = allEvents(spool);
    std::size_t left = 0;
    for (const SpooledEvent& e : after) {
        // Only events for this data source count as left, because the replay above is given this
        // data source alone.
        left += e.dataSource == settings.dsn ? 1 : 0;
    }
    // Events moved to the dead letters leave the queue without reaching the database, so they are
    // taken out of the sent count.
    const std::size_t dead = allDeadLetters(spool).size() - deadBefore;
    // Clamped so that a queue that grew during the flush cannot wrap the unsigned subtraction.
    // With 10 before, 4 after and 2 new dead letters, the line reports 4 sent.
    const std::size_t gone = before > after.size() ? before - after.size() : 0;
    std::cout << "sent " << (gone > dead ? gone - dead : 0) << " to data source '" << settings.dsn << "'; "
              << left << " left for it, " << after.size() - left << " for other data sources";
    if (dead > 0) {
        std::cout << "; " << dead << " refused every time moved to the dead letters";
    }
    std::cout << "\n";
    // Each of these only explains the result on stderr; the exit status still depends on left
    // alone.
    if (result == ReplayResult::kSpoolUnusable) {
        std::cerr << "fmzt spool: the spool cannot be read or claimed: " << spool.lastError() << "\n";
    } else if (result == ReplayResult::kFailed) {
        std::cerr << "fmzt spool: an event could not be recorded (with log level 3 the log says why)\n";
    } else if (left > 0) {
        std::cerr << "fmzt spool: events wait behind one the database refused (fmzt spool lists why), "
                     "or another process is replaying the spool; try again in a while\n";
    }
    // A replay that reported no failure still gives status 1 while events for this data source
    // remain.
    return left == 0 ? 0 : 1;
}

int dropEvent(EventSpool& spool, int64_t id) {
    // The id is looked up among the queued events first, so an unknown id is reported as missing
    // without calling remove, and the fields for the log record come from the listed copy.
    for (const SpooledEvent& e : allEvents(spool)) {
        if (e.id != id) {
            continue;
        }
        if (!spool.remove(id)) {
            throw std::runtime_error("cannot remove event " + std::to_string(id) + " from the spool " +
                                     spool.path() + ": " + spool.lastError());
        }
        // Logged at the error level, with every identifying field, so the log shows what was
        // thrown away.
        logMessage(PIN_ERR_LEVEL_ERROR, kSourceFile, __LINE__, kPipelineMessageSize,
                   "EVENT DROPPED FROM THE SPOOL by fmzt spool --drop %lld : objName = |%s| objKey = |%s| "
                   "objVerb = |%s| priority = |%s| dataSource = |%s| changed at |%s|",
                   static_cast<long long>(id), e.objName.c_str(), e.objKey.c_str(), e.objVerb.c_str(),
                   e.priority.c_str(), e.dataSource.c_str(), localTimeText(e.changeTime).c_str());
        std::cout << "dropped event " << id << " (" << e.objName << "." << e.objVerb << " " << e.objKey
                  << ") from the spool " << spool.path() << "\n";
        return 0;
    }
    std::cerr << "fmzt spool: the spool " << spool.path() << " holds no event " << id << "\n";
    return 1;
}

int runSpool(const SpoolOptions& options) {
    // The settings are read even for a plain listing, because the spool's path comes from them.
    const ConnectorSettings settings = readSettings(options.configDir);
    const std::optional<std::string> path = spoolPath(settings);
    if (!path) {
        std::cout << "the spool is off (\"" << kSpoolKey << " = " << kSpoolOff << "\")\n";
        // When the spool is off, a listing succeeds with status 0, but --flush, --drop and
        // --send-back end with status 1, since there is nothing for them to act on.
        return options.flush || options.drop || options.sendBack ? 1 : 0;
    }
    EventSpool spool(*path);
    if (options.flush) {
        return flushEvents(spool, settings);
    }
    if (options.drop) {
        return dropEvent(spool, *options.drop);
    }
    if (options.sendBack) {
        return sendBack(spool, *options.sendBack);
    }
    return listEvents(spool);
}

}  // namespace

// --drop and --send-back each exclude --flush, and --send-back also excludes --drop.
// CLI::PositiveNumber rejects 0 and negative ids before the callback runs.
void addSpoolCommand(CLI::App& fmzt, int& status) {
    auto options = std::make_shared<SpoolOptions>();
    CLI::App* command = fmzt.add_subcommand("spool", "List, send or drop the events waiting in the spool.");
    command
        ->add_option("--config", options->configDir,
                     "read DIR/zenTavo.cnf (default: the first ZT_PORTAL_PATH entry that holds it, as the "
                     "module finds it, else the current folder)")
        ->type_name("DIR");
    CLI::Option* flush = command->add_flag(
        "--flush", options->flush,
        "send the events meant for the data source of zenTavo.cnf to it now, oldest first, as the module "
        "replays them");
    command
        ->add_option("--drop", options->drop,
                     "remove the event ID from the spool without sending it; the log records which event was "
                     "dropped")
        ->type_name("ID")
        ->check(CLI::PositiveNumber)
        ->excludes(flush);
    command
        ->add_option(
            "--send-back", options->sendBack,
            "put the dead letter ID back in the queue, once the cause is mended; it is sent with the "
            "next replay or --flush")
        ->type_name("ID")
        ->check(CLI::PositiveNumber)
        ->excludes(flush)
        ->excludes("--drop");
    command->footer(
        "Lists the events waiting in the spool, oldest first, with their age, the tries\n"
        "to record them and why the last one failed; then the dead letters, events the\n"
        "database refused every time, with its reason. The spool is the file that\n"
        "\"event spool\" in zenTavo.cnf names, else \"<log file>.spool\"; relative paths\n"
        "count from the current folder, as they do from the host's.\n"
        "Exit status 0 when done (for --flush: nothing left for the data source),\n"
        "1 on failure, 2 on wrong usage.");
    // Any exception from reading the settings or the spool, or from a step, ends as one "fmzt
    // spool:" line and status 1.
    command->callback([options, &status] {
        try {
            status = runSpool(*options);
        } catch (const std::exception& error) {
            std::cerr << "fmzt spool: " << error.what() << "\n";
            status = 1;
        }
    });
}

}  // namespace fmzt::tool
