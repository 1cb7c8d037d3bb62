// Text laid out in columns, for the listings of fmzt events and fmzt spool.
#pragma once

#include <string>
#include <vector>

namespace fmzt::tool {

// Each line's cells padded to the widest cell of their column, two blanks
// apart, without trailing blanks; one line of text per line.
std::string alignedColumns(const std::vector<std::vector<std::string>>& lines);

}  // namespace fmzt::tool
