/*
 * Turns separator-split text into a TextTable: loadLines cuts characters into numbered pieces with
 * cutLine, and addLine trims, filters and splits each piece into a row or records why it is not
 * one. parseTable feeds loadLines from memory, and loadTable from a file it reads first. The other
 * functions render refusals and dropped rows for the log, flag rows by a column's text and look up
 * a value by key.
 */
#include "infUtilities/table.h"

#include <cstdio>

#include "infUtilities/text.h"

namespace fmzt {

namespace {

constexpr const char* kTooManyCells = "more than 32 cells";
constexpr const char* kCellTooLong = "a cell is longer than 127 characters";
static_assert(TextTable::kMaxCells == 32 && TextTable::kCellSize == 128 && TextTable::kMaxRows == 64,
              "the reasons above name the table's capacities");

void addLine(TextTable& out, std::string& line, int lineNumber, char separator) {
    trim(line);
    // Tested after trimming, so an indented comment line is skipped and a line of blanks counts as
    // empty.
    if (line.empty() || startsWith("--", line)) {
        return;
    }
    // This check comes before the split, so once 64 rows are held a line is counted as dropped
    // even when it would have been refused.
    if (out.rowCount() >= TextTable::kMaxRows) {
        // The post-increment tests the count before this line, so only the first dropped line sets
        // firstDroppedLine.
        if (out.droppedRows++ == 0) {
            out.firstDroppedLine = lineNumber;
        }
        return;
    }
    // Fields as wide as a line, so that a cell is judged after trimming:
    // blanks that align columns never make a cell too long.
    FieldList cells(TextTable::kMaxCells, kLineCapacity + 1);
    split(cells, line, separator);
    // Overflow can only mean more than 32 cells here: a piece holds at most 2047 characters and
    // each field may take 2047, so no field is cut.
    if (cells.overflow) {
        out.refused.push_back({lineNumber, kTooManyCells});
        return;
    }
    TextTable::Row row;
    row.lineNumber = lineNumber;
    for (std::string& cell : cells.fields) {
        trim(cell);
        // A cell of 128 characters after trimming is refused and one of 127 is kept; the partly
        // built row is discarded, so no part of the line is loaded.
        if (cell.size() > TextTable::kCellSize - 1) {
            out.refused.push_back({lineNumber, kCellTooLong});
            return;
        }
        row.cells.push_back(std::move(cell));
    }
    out.rows.push_back(std::move(row));
}

// The loader behind parseTable and loadTable: the same cut and the same
// rules whether the characters come from memory or from a file.
template <typename NextChar>
void loadLines(TextTable& out, char separator, NextChar&& nextChar) {
    out = TextTable{};
    std::string line;
    bool endedLine = false;
    int lineNumber = 1;
    int pieceOfLine = 0;
    while (cutLine(line, endedLine, nextChar)) {
        // A line of exactly 2047 characters is not recorded, because its second piece holds only
        // the line feed and is empty; a line number is recorded once however many pieces follow.
        if (pieceOfLine > 0 && !line.empty() && (out.cutLines.empty() || out.cutLines.back() != lineNumber)) {
            out.cutLines.push_back(lineNumber);
        }
        addLine(out, line, lineNumber, separator);
        ++pieceOfLine;
        if (endedLine) {
            ++lineNumber;
            pieceOfLine = 0;
        }
    }
}

}  // namespace

const std::string& TextTable::Row::cell(int32_t column) const {
    static const std::string empty;
    return column >= 0 && column < columnCount() ? cells[static_cast<std::size_t>(column)] : empty;
}

void parseTable(TextTable& out, std::string_view contents, char separator) {
    std::size_t position = 0;
    loadLines(out, separator, [&contents, &position] {
        // Bytes come back as unsigned char values, so a byte 255 is never taken for EOF.
        return position < contents.size() ? static_cast<unsigned char>(contents[position++]) : EOF;
    });
}

bool loadTable(const std::string& fileName, TextTable& out, char separator, TextFile* file) {
    out = TextTable{};
    TextFile read = readTextFile(fileName);
    const bool loaded = read.read();
    if (!loaded) {
        std::fputs("impossible to read the file\n", stdout);
    } else {
        parseTable(out, read.contents, separator);
        std::fputs("\n", stdout);
    }
    if (file != nullptr) {
        read.contents.clear();
        *file = std::move(read);
    }
    return loaded;
}

std::string refusalMessage(std::string_view fileName, const TextTable::RefusedLine& line) {
    return shownInLog(fileName) + " line " + std::to_string(line.lineNumber) + " not loaded: " + line.reason;
}

std::string droppedRowsMessage(std::string_view fileName, const TextTable& table) {
    if (table.droppedRows == 0) {
        return {};
    }
    return shownInLog(fileName) + ": " + std::to_string(table.droppedRows) + " line" +
           (table.droppedRows == 1 ? "" : "s") + " not loaded, " + kTableFullReason +
           "; the first of them is line " + std::to_string(table.firstDroppedLine);
}

std::vector<std::string> overflowMessages(std::string_view fileName, const TextTable& table) {
    std::vector<std::string> out;
    for (const TextTable::RefusedLine& line : table.refused) {
        out.push_back(refusalMessage(fileName, line));
    }
    if (table.droppedRows > 0) {
        out.push_back(droppedRowsMessage(fileName, table));
    }
    return out;
}

std::string dumpTable(const TextTable& table) {
    std::string out = "\n";
    for (const TextTable::Row& row : table.rows) {
        for (const std::string& cell : row.cells) {
            out += "|" + shownInLog(cell) + "|";
        }
        out += "\n";
    }
    return out;
}

void selectRows(Selection& out, const TextTable& table, int32_t column, std::string_view text) {
    const std::size_t rows = table.rows.size();
    if (out.size() < rows) {
        out.resize(rows);
    }
    for (std::size_t i = 0; i < rows; ++i) {
        // Every row's flag is rewritten as 0 or 1; flags beyond the row count in a longer
        // selection keep their old values.
        out[i] = isEqualNoCase(table.rows[i].cell(column), text) ? 1 : 0;
    }
}

std::string dumpSelection(const Selection& selection, int32_t rows) {
    std::string out;
    for (int32_t i = 0; i < rows; ++i) {
        out += "line " + std::to_string(i) + " is " + (isSelected(selection, i) ? "yes" : "no") + ".\n";
    }
    return out;
}

bool isSelected(const Selection& selection, int32_t row) {
    return row >= 0 && static_cast<std::size_t>(row) < selection.size() &&
           selection[static_cast<std::size_t>(row)] != 0;
}

const std::string* findValue(const TextTable& table, std::string_view key, int32_t keyColumn,
                             int32_t valueColumn) {
    for (const TextTable::Row& row : table.rows) {
        // The range check keeps an empty key from matching a row that lacks the key column, which
        // cell would show as empty.
        if (keyColumn >= 0 && keyColumn < row.columnCount() && isEqual(row.cell(keyColumn), key)) {
            if (valueColumn < 0 || valueColumn >= row.columnCount()) {
                return nullptr;
            }
            return &row.cells[static_cast<std::size_t>(valueColumn)];
        }
    }
    return nullptr;
}

}  // namespace fmzt
