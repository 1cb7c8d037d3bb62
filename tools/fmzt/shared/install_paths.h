// Where fmzt finds the files shipped with it (the schema files): at the
// place relative to its own binary that the install layout gives them
// (bin/fmzt -> share/fmzt), whatever the prefix it was installed under.
// The build tree holds a copy at the same relative place, so that a built
// fmzt behaves as an installed one does.
#pragma once

#include <filesystem>

namespace fmzt::tool {

// The folder of the shipped schema files. Throws std::runtime_error when
// the running binary cannot be located.
std::filesystem::path schemaDirectory();

}  // namespace fmzt::tool
