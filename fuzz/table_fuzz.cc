// The table loader on any file contents, with both separators the module
// uses ("=" for zenTavo.cnf, "|" for event_code.txt): whatever the text, a
// loaded table stays within its capacities, holds trimmed cells free of
// the separator, and is the same whether loaded from memory or from a file.
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "infUtilities/table.h"
#include "infUtilities/text.h"

namespace {

using fmzt::TextTable;
using fmzt::fuzz::require;

bool sameTable(const TextTable& a, const TextTable& b) {
    if (a.rowCount() != b.rowCount() || a.refused.size() != b.refused.size() ||
        a.droppedRows != b.droppedRows) {
        return false;
    }
    for (std::size_t i = 0; i < a.rows.size(); ++i) {
        if (a.rows[i].cells != b.rows[i].cells || a.rows[i].lineNumber != b.rows[i].lineNumber) {
            return false;
        }
    }
    for (std::size_t i = 0; i < a.refused.size(); ++i) {
        if (a.refused[i].lineNumber != b.refused[i].lineNumber || a.refused[i].reason != b.refused[i].reason) {
            return false;
        }
    }
    return true;
}

void checkCell(const std::string& cell, char separator) {
    require(cell.size() <= TextTable::kCellSize - 1, "a cell holds at most 127 characters");
    require(cell.find(separator) == std::string::npos, "no cell holds the separator");
    require(cell.find('\n') == std::string::npos, "no cell holds a line feed");
    require(cell.empty() || (!fmzt::isBlank(static_cast<unsigned char>(cell.front())) &&
                             !fmzt::isBlank(static_cast<unsigned char>(cell.back()))),
            "cells are trimmed");
}

void checkTable(const TextTable& table, char separator) {
    require(table.rowCount() <= TextTable::kMaxRows, "at most 64 rows");
    require(table.droppedRows == 0 || table.rowCount() == TextTable::kMaxRows,
            "rows are dropped only from a full table");
    int previousLine = 1;
    for (const TextTable::Row& row : table.rows) {
        require(row.columnCount() >= 1 && row.columnCount() <= TextTable::kMaxCells,
                "a row has 1 to 32 cells");
        require(row.lineNumber >= previousLine, "rows keep the order of their lines");
        previousLine = row.lineNumber;
        for (const std::string& cell : row.cells) {
            checkCell(cell, separator);
        }
    }
    for (const TextTable::RefusedLine& line : table.refused) {
        require(!fmzt::refusalMessage("event_code.txt", line).empty(), "a refusal can be told");
    }
    if (table.rows.empty()) {
        require(fmzt::dumpTable(table) == "\n", "an empty table dumps as one line feed");
        return;
    }
    // Lookups and selections by the first row's key find that row first.
    const TextTable::Row& first = table.rows.front();
    const std::string* value = fmzt::findValue(table, first.cell(0), 0, 1);
    require(value == (first.columnCount() > 1 ? &first.cells[1] : nullptr),
            "findValue gives the first row's own value cell");
    fmzt::Selection selection;
    fmzt::selectRows(selection, table, 0, first.cell(0));
    require(fmzt::isSelected(selection, 0), "the first row is selected by its own class");
    fmzt::dumpSelection(selection, table.rowCount());
    fmzt::dumpTable(table);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view contents(reinterpret_cast<const char*>(data), size);
    const auto file = fmzt::fuzz::scratchDirectory() / "table.txt";
    fmzt::fuzz::writeFile(file, contents);
    for (const char separator : {'=', '|'}) {
        TextTable parsed;
        fmzt::parseTable(parsed, contents, separator);
        checkTable(parsed, separator);
        TextTable loaded;
        require(fmzt::loadTable(file.string(), loaded, separator), "a written file loads");
        require(sameTable(parsed, loaded), "a file loads as its contents parse");
    }
    return 0;
}
