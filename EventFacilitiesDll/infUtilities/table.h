// Text files loaded as tables of cells, the selection flags over a table's
// rows, and their renderings for the log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "infUtilities/text_file.h"

namespace fmzt {

// 64 rows of at most 32 cells of at most 127 characters.
struct TextTable {
    static constexpr int32_t kMaxRows = 64;
    static constexpr int32_t kMaxCells = 32;
    static constexpr std::size_t kCellSize = 128;

    struct Row {
        std::vector<std::string> cells;                 // the row's column count of them
        int lineNumber = 0;                             // 1-based line of the file
        const std::string& cell(int32_t column) const;  // "" past the last cell
        int32_t columnCount() const { return static_cast<int32_t>(cells.size()); }
    };

    // A line that did not fit the table and was not loaded.
    struct RefusedLine {
        int lineNumber = 0;
        std::string reason;
    };

    std::vector<Row> rows;
    // Every line not loaded for its contents, in file order: too many
    // cells, or a cell too long.
    std::vector<RefusedLine> refused;
    // Rows beyond kMaxRows, not loaded: counted, not listed, so that a
    // file of any length costs one record.
    int droppedRows = 0;
    int firstDroppedLine = 0;  // 1-based; 0 when none was dropped
    // Lines longer than kLineCapacity whose pieces after the first hold
    // text: their rows are pieces, not what the line says. In file order.
    std::vector<int> cutLines;

    int32_t rowCount() const { return static_cast<int32_t>(rows.size()); }
};

// Loads text already read from a file (pure: no I/O). Lines are cut as
// readLine cuts them, so a line longer than kLineCapacity is loaded as
// several lines, all carrying its line number. Each line is trimmed; empty
// lines and lines starting with "--" are skipped; every other line is split
// at the separator and each cell trimmed.
// Overflow: a line giving more than kMaxCells cells or a cell (trimmed)
// longer than kCellSize - 1 is refused whole (recorded in `refused`); rows
// beyond kMaxRows are dropped (counted in `droppedRows`). A line is never
// loaded cut.
void parseTable(TextTable& out, std::string_view contents, char separator);

// Reads the named file with readTextFile and loads it as parseTable loads
// text, writing "impossible to read the file\n" (then false, empty table)
// or "\n" at the end on standard output. A file that is missing, no
// regular file, unreadable or too large cannot be read; `file`, when
// given, receives why (and the identity of a file read), not its contents.
bool loadTable(const std::string& fileName, TextTable& out, char separator, TextFile* file = nullptr);

// Why a row beyond kMaxRows is not loaded.
inline constexpr const char* kTableFullReason = "the table already holds 64 rows";

// "<fileName> line <n> not loaded: <reason>", for the log.
std::string refusalMessage(std::string_view fileName, const TextTable::RefusedLine& line);
// The one record for the rows beyond kMaxRows: their count and the first
// of their lines. Empty when none was dropped.
std::string droppedRowsMessage(std::string_view fileName, const TextTable& table);
// What the table holds beyond its capacities, for the log: the refusals and
// the dropped rows, one text each.
std::vector<std::string> overflowMessages(std::string_view fileName, const TextTable& table);

// "|%s|" per cell, a line feed per row, each cell shownInLog.
std::string dumpTable(const TextTable& table);

// One flag per row; nonzero means selected. selectRows grows the
// selection to the table's row count if it is shorter; a row outside the
// selection counts as not selected.
using Selection = std::vector<unsigned char>;

void selectRows(Selection& out, const TextTable& table, int32_t column, std::string_view text);
std::string dumpSelection(const Selection& selection, int32_t rows);
bool isSelected(const Selection& selection, int32_t row);

// The value cell of the first row whose key cell equals key (case counts);
// the table's own cell, valid as long as the table. Null when no row has
// the key. A first row with the key but no value cell (a line without the
// separator) also gives null: the key counts as missing, later rows with
// the key are not consulted.
const std::string* findValue(const TextTable& table, std::string_view key, int32_t keyColumn,
                             int32_t valueColumn);

}  // namespace fmzt
