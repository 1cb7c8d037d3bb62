// Text files loaded as tables of cells, the selection flags over a table's
// rows, and their renderings for the log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fmzt {

// 64 rows of at most 32 cells of at most 127 characters.
struct TextTable {
    static constexpr int32_t kMaxRows = 64;
    static constexpr int32_t kMaxCells = 32;
    static constexpr std::size_t kCellSize = 128;

    struct Row {
        std::vector<std::string> cells;  // the row's column count of them
        int lineNumber = 0;              // 1-based line of the file
        const std::string& cell(int32_t column) const;  // "" past the last cell
        int32_t columnCount() const { return static_cast<int32_t>(cells.size()); }
    };

    // A line that did not fit the table and was not loaded.
    struct RefusedLine {
        int lineNumber = 0;
        std::string reason;
    };

    std::vector<Row> rows;
    std::vector<RefusedLine> refused;  // too many cells, or a cell too long
    int droppedRows = 0;               // rows beyond kMaxRows, not loaded

    int32_t rowCount() const { return static_cast<int32_t>(rows.size()); }
};

// Loads text already read from a file (pure: no I/O). Lines are cut as
// readLine cuts them. Overflow: a line giving more than kMaxCells cells or
// a cell longer than kCellSize - 1 is refused whole (recorded in
// `refused`); rows beyond kMaxRows are dropped (counted in `droppedRows`).
void parseTable(TextTable& out, std::string_view contents, char separator);

// Opens and loads the named file, writing "impossible to read the file\n"
// (then false, empty table) or "\n" at the end on standard output.
bool loadTable(const std::string& fileName, TextTable& out, char separator);

std::string dumpTable(const TextTable& table);

// One flag per row; nonzero means selected.
using Selection = std::vector<unsigned char>;

void selectRows(Selection& out, const TextTable& table, int32_t column, std::string_view text);
std::string dumpSelection(const Selection& selection, int32_t rows);
bool isSelected(const Selection& selection, int32_t row);

// The value cell of the first row whose key cell equals key (case counts);
// the table's own cell, or null when no row has the key or the row has no
// value cell.
const std::string* findValue(const TextTable& table, std::string_view key, int32_t keyColumn,
                             int32_t valueColumn);

}  // namespace fmzt
