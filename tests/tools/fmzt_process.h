// Runs the built fmzt tool as an operator would: its own process, a
// working directory, environment variables added to the test's own.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace fmzt::test {

struct ToolRun {
    int status = -1;  // exit status; -1 when killed by a signal
    std::string out;
    std::string err;
};

using Environment = std::vector<std::pair<std::string, std::string>>;

// Runs `fmzt args...` in cwd with env set on top of the test's
// environment, and waits for it. Standard output and error are kept apart.
ToolRun runFmzt(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                const Environment& env = {});

// The command line, for failure messages.
std::string describe(const std::vector<std::string>& args);

}  // namespace fmzt::test
