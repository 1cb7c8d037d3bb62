/*
 * Starts the built fmzt binary in a forked child and sends its standard output and error to two
 * files in a private temporary folder. The child changes to the given working directory and sets
 * the extra variables before running the tool. The parent waits for the child, then reads both
 * files back into a ToolRun. describe turns an argument list into quoted text for failure
 * messages.
 */
#include "fmzt_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "temp_dir.h"

namespace fmzt::test {

ToolRun runFmzt(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                const Environment& env) {
    const TempDir capture;
    const std::filesystem::path outFile = capture.path() / "out";
    const std::filesystem::path errFile = capture.path() / "err";
    std::vector<std::string> argv{FMZT_TOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());

    const pid_t child = fork();
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // A failure while preparing the child exits with 126, and a failed execv exits with 127.
        // Both differ from the 0, 1 and 2 that fmzt's own results give.
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(cwd.c_str()) != 0) {
            _exit(126);
        }
        for (const auto& [name, value] : env) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        std::vector<char*> pointers;
        for (std::string& a : argv) {
            pointers.push_back(a.data());
        }
        pointers.push_back(nullptr);
        execv(pointers[0], pointers.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(outFile), readFile(errFile)};
}

std::string describe(const std::vector<std::string>& args) {
    std::string text = "fmzt";
    for (const std::string& a : args) {
        text += " '" + a + "'";
    }
    return text;
}

}  // namespace fmzt::test
