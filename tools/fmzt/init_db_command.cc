// Placeholder until the command is written.
#include <iostream>

#include "commands.h"

namespace fmzt::tool {

int initDbCommand(const Args& /*args*/) {
    std::cerr << "fmzt: this command is not built yet\n";
    return 2;
}

}  // namespace fmzt::tool
