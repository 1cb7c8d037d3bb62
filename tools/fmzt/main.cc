// fmzt: the host runner and the operators' tools around the FmZt module.
#include <iostream>
#include <map>
#include <string>

#include "commands.h"

namespace {

constexpr const char* kUsage =
    "usage: fmzt COMMAND [ARGS...]\n"
    "\n"
    "commands:\n"
    "  run       play the host: load the module and call it on request files\n"
    "  check     find mistakes in zenTavo.cnf and event_code.txt\n"
    "  explain   show, step by step, what the module would do with a request\n"
    "  init-db   create the event tables in a data source\n"
    "  events    list the rows of TAVO_EVENTS\n"
    "  spool     list, send or drop the events waiting in the spool\n"
    "  stats     what the module counted in all host processes, as a table or for Prometheus\n"
    "\n"
    "'fmzt COMMAND --help' tells more about each command.\n";

}  // namespace

int main(int argc, char** argv) {
    using fmzt::tool::Args;
    const std::map<std::string, int (*)(const Args&)> commands = {
        {"run", fmzt::tool::runCommand},         {"check", fmzt::tool::checkCommand},
        {"explain", fmzt::tool::explainCommand}, {"init-db", fmzt::tool::initDbCommand},
        {"events", fmzt::tool::eventsCommand},   {"spool", fmzt::tool::spoolCommand},
        {"stats", fmzt::tool::statsCommand},
    };
    if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
        std::cout << kUsage;
        return argc < 2 ? 2 : 0;
    }
    const auto command = commands.find(argv[1]);
    if (command == commands.end()) {
        std::cerr << "fmzt: unknown command '" << argv[1] << "'\n" << kUsage;
        return 2;
    }
    return command->second(Args(argv + 2, argv + argc));
}
