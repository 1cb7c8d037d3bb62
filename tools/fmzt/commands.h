// The fmzt subcommands. Each takes the arguments after its name and
// returns the process exit status.
#pragma once

#include <string>
#include <vector>

namespace fmzt::tool {

using Args = std::vector<std::string>;

int runCommand(const Args& args);

}  // namespace fmzt::tool
