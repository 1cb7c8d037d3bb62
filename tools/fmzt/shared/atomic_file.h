// Writing a file whole or not at all, for readers that may look at any
// moment (node_exporter's textfile collector).
#pragma once

#include <string>

namespace fmzt::tool {

// Writes text to a new file beside path and renames it over path, so a
// reader sees the old file or the new one, never a part. The file is
// readable by all, as a collector running as another user needs. false
// with the reason in *error; nothing is left behind then.
bool writeFileAtomically(const std::string& path, const std::string& text, std::string* error);

}  // namespace fmzt::tool
