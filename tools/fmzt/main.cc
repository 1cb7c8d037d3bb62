// fmzt: the host runner and the operators' tools around the FmZt module.
#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "commands.h"

namespace {

// The exit status of wrong usage, whatever CLI11 would choose for it.
constexpr int kUsageStatus = 2;

}  // namespace

int main(int argc, char** argv) {
    CLI::App fmzt("The host runner and the operators' tools around the FmZt module.", "fmzt");
    fmzt.set_version_flag("--version", "fmzt " FMZT_VERSION);
    fmzt.require_subcommand(1);
    fmzt.footer("'fmzt COMMAND --help' tells more about each command.");
    int status = 0;
    fmzt::tool::addRunCommand(fmzt, status);
    fmzt::tool::addCheckCommand(fmzt, status);
    fmzt::tool::addExplainCommand(fmzt, status);
    fmzt::tool::addInitDbCommand(fmzt, status);
    fmzt::tool::addEventsCommand(fmzt, status);
    fmzt::tool::addSpoolCommand(fmzt, status);
    fmzt::tool::addStatsCommand(fmzt, status);
    try {
        fmzt.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // CLI11 would call a misspelt command a missing one.
        const std::vector<std::string> rest = fmzt.remaining();
        if (fmzt.get_subcommands().empty() && !rest.empty()) {
            fmzt.exit(
                CLI::ExtrasError("unknown command '" + rest.front() + "'", CLI::ExitCodes::ExtrasError));
            return kUsageStatus;
        }
        // --help and --version print and succeed; anything else is wrong
        // usage, said on standard error.
        return fmzt.exit(error) == 0 ? 0 : kUsageStatus;
    }
    return status;
}
