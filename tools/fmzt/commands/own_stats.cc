/*
 * Finds the stats file that the module loaded into this process has mapped, by scanning
 * /proc/self/maps, and reads the last-request record from that file's header. EventWatch records
 * that record's sequence number when it is made, and outcome() reads the file again afterwards.
 * When the sequence has not moved, the result is "unknown" rather than the outcome left over from
 * an earlier request. Each read opens the file again, so it sees whatever the module has written
 * since the last one.
 */
#include "own_stats.h"

#include <unistd.h>

#include <cstring>
#include <fstream>

#include "Stats/stats_file.h"

namespace fmzt::tool {
namespace {

// The process's stats file, as its memory mappings name it: the module
// maps its file "p<pid>-<id>.stats" for as long as it counts in it.
std::optional<std::string> ownStatsFile() {
    std::ifstream maps("/proc/self/maps");
    // The trailing "-" stops a longer pid from matching: for pid 4321 the text is "/p4321-", which
    // does not occur in the name "/p43210-…".
    const std::string ownName = "/p" + std::to_string(::getpid()) + "-";
    std::optional<std::string> found;
    for (std::string line; std::getline(maps, line);) {
        // The pathname is the last field of a maps line and the only part that starts with '/', so
        // the path runs from the first slash to the end of the line.
        const std::size_t path = line.find('/');
        if (path != std::string::npos && line.find(ownName) != std::string::npos &&
            line.ends_with(stats::kStatsFileSuffix)) {
            // Every matching mapping overwrites the one before, so when several lines match, the
            // last one listed wins.
            found = line.substr(path);
        }
    }
    return found;
}

// The last request as the file holds it now.
std::optional<stats::LastRequest> lastRequest() {
    const std::optional<std::string> path = ownStatsFile();
    std::string error;
    const std::optional<stats::StatsFile> file =
        path ? stats::StatsFile::openForReading(*path, &error) : std::nullopt;
    if (!file) {
        return std::nullopt;
    }
    return file->view().header->last;
}

std::string outcomeText(const stats::LastRequest& last) {
    // eventId fills a fixed array and need not end in a NUL, so strnlen stops at the array's size
    // instead of reading past it.
    const std::string row(last.eventId, strnlen(last.eventId, sizeof last.eventId));
    // The outcome is stored as a plain integer; a value outside the enum matches no case and falls
    // through to "unknown" below.
    switch (static_cast<stats::EventOutcome>(last.outcome)) {
        case stats::EventOutcome::kNone:
            return "none";
        case stats::EventOutcome::kRecorded:
            return "recorded as row " + row;
        case stats::EventOutcome::kMerged:
            return "merged into row " + row;
        case stats::EventOutcome::kSpooled:
            return "spooled";
        case stats::EventOutcome::kLost:
            return "not recorded";
        case stats::EventOutcome::kNotExamined:
            return "unknown (not examined: the event database was away and the spool off; the log holds "
                   "the request)";
    }
    return "unknown";
}

}  // namespace

EventWatch::EventWatch() {
    if (const std::optional<stats::LastRequest> last = lastRequest()) {
        // Without a stats file, sequenceBefore_ stays 0.
        sequenceBefore_ = last->sequence;
    }
}

std::string EventWatch::outcome() const {
    const std::optional<stats::LastRequest> last = lastRequest();
    if (!last) {
        return "unknown (no stats file: \"stats folder = off\", or the settings could not be read)";
    }
    // The module moves the sequence only when it counts a request, so an unchanged sequence means
    // this request was never counted.
    if (last->sequence == sequenceBefore_) {
        return "unknown (the request ended before the settings were read)";
    }
    return outcomeText(*last);
}

}  // namespace fmzt::tool
