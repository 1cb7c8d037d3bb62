/*
 * Lays out rows of cells in two passes: first each column's widest cell across all lines, then
 * every cell but the last padded to that width plus two blanks, with trailing blanks stripped.
 */
#include "aligned_columns.h"

#include <algorithm>

namespace fmzt::tool {

std::string alignedColumns(const std::vector<std::vector<std::string>>& lines) {
    std::vector<std::size_t> widths;
    for (const auto& line : lines) {
        widths.resize(std::max(widths.size(), line.size()));
        for (std::size_t c = 0; c < line.size(); ++c) {
            widths[c] = std::max(widths[c], line[c].size());
        }
    }
    std::string out;
    for (const auto& line : lines) {
        std::string text;
        for (std::size_t c = 0; c < line.size(); ++c) {
            text += line[c];
            if (c + 1 < line.size()) {
                text += std::string(widths[c] - line[c].size() + 2, ' ');
            }
        }
        text.erase(text.find_last_not_of(' ') + 1);
        out += text + "\n";
    }
    return out;
}

}  // namespace fmzt::tool
