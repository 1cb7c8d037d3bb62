// The fmzt commands. Each adds itself, with its options, to fmzt's command
// line; when it is the command given and the line parses, it runs and
// leaves its exit status in `status` (0 ok, 1 failure or findings). Wrong
// usage never reaches a command: main answers it with status 2.
#pragma once

#include <CLI/CLI.hpp>

namespace fmzt::tool {

void addRunCommand(CLI::App& fmzt, int& status);
void addCheckCommand(CLI::App& fmzt, int& status);
void addExplainCommand(CLI::App& fmzt, int& status);
void addInitDbCommand(CLI::App& fmzt, int& status);
void addEventsCommand(CLI::App& fmzt, int& status);
void addSpoolCommand(CLI::App& fmzt, int& status);
void addStatsCommand(CLI::App& fmzt, int& status);

}  // namespace fmzt::tool
