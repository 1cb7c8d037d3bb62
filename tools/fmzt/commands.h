// The fmzt subcommands. Each takes the arguments after its name and
// returns the process exit status (0 ok, 1 failure or findings, 2 usage).
#pragma once

#include <string>
#include <vector>

namespace fmzt::tool {

using Args = std::vector<std::string>;

int runCommand(const Args& args);
int checkCommand(const Args& args);
int explainCommand(const Args& args);
int initDbCommand(const Args& args);
int eventsCommand(const Args& args);
int spoolCommand(const Args& args);
int statsCommand(const Args& args);

}  // namespace fmzt::tool
