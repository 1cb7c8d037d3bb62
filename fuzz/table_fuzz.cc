// The table loader on any file contents, with both separators the module
// uses ("=" for zenTavo.cnf, "|" for event_code.txt): whatever the text, a
// loaded table stays within its capacities, holds trimmed cells free of
// the separator, and is the same whether loaded from memory or from a file.
// As event_code.txt, the rule table the module keeps between requests
// (read from the file after another text stood there) is the one a fresh
// parse gives, compiled constraints included.
#include <filesystem>
#include <string>
#include <string_view>

#include "FmEvent/rule_table.h"
#include "fuzz_support.h"
#include "infUtilities/table.h"
#include "infUtilities/text.h"

namespace {

using fmzt::TextTable;
using fmzt::fuzz::require;

// Two tables match when they have the same row and refusal counts, the same dropped-row count and
// first dropped line, and then, pair by pair, the same cells and line number in each row and the
// same line number and reason in each refusal.
bool sameTable(const TextTable& a, const TextTable& b) {
    if (a.rowCount() != b.rowCount() || a.refused.size() != b.refused.size() ||
        a.droppedRows != b.droppedRows || a.firstDroppedLine != b.firstDroppedLine) {
        return false;
    }
    for (std::size_t i = 0; i < a.rows.size(); ++i) {
        if (a.rows[i].cells != b.rows[i].cells || a.rows[i].lineNumber != b.rows[i].lineNumber) {
            return false;
        }
    }
    for (std::size_t i = 0; i < a.refused.size(); ++i) {
        if (a.refused[i].lineNumber != b.refused[i].lineNumber ||
            a.refused[i].reason != b.refused[i].reason) {
            return false;
        }
    }
    return true;
}

void checkCell(const std::string& cell, char separator) {
    // The casts to unsigned char below pass bytes at or above 0x80 to isBlank as non-negative
    // values.
    require(cell.size() <= TextTable::kCellSize - 1, "a cell holds at most 127 characters");
    require(cell.find(separator) == std::string::npos, "no cell holds the separator");
    require(cell.find('\n') == std::string::npos, "no cell holds a line feed");
    require(cell.empty() || (!fmzt::isBlank(static_cast<unsigned char>(cell.front())) &&
                             !fmzt::isBlank(static_cast<unsigned char>(cell.back()))),
            "cells are trimmed");
}

// Checks the capacities and the order of the rows, checks each cell, and checks that each refusal
// can be told. It then runs a lookup and a selection keyed by the first row.
void checkTable(const TextTable& table, char separator) {
    require(table.rowCount() <= TextTable::kMaxRows, "at most 64 rows");
    require(table.droppedRows == 0 || table.rowCount() == TextTable::kMaxRows,
            "rows are dropped only from a full table");
    // Starting at 1 also fails any row whose line number is below 1; equal numbers are allowed.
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
    // An empty table has no first row to look up, so it stops after the dump check.
    if (table.rows.empty()) {
        require(fmzt::dumpTable(table) == "\n", "an empty table dumps as one line feed");
        return;
    }
    // Lookups and selections by the first row's key find that row first.
    const TextTable::Row& first = table.rows.front();
    const std::string* value = fmzt::findValue(table, first.cell(0), 0, 1);
    // Compares addresses, not text: findValue must point into the first row itself. For a one-cell
    // row there is no value column, so null is expected.
    require(value == (first.columnCount() > 1 ? &first.cells[1] : nullptr),
            "findValue gives the first row's own value cell");
    fmzt::Selection selection;
    fmzt::selectRows(selection, table, 0, first.cell(0));
    require(fmzt::isSelected(selection, 0), "the first row is selected by its own class");
    // The results are not checked; these calls only have to finish on any table.
    fmzt::dumpSelection(selection, table.rowCount());
    fmzt::dumpTable(table);
}

bool sameConstraint(const fmzt::CompiledConstraint& a, const fmzt::CompiledConstraint& b) {
    // Turns a path into one text, so two paths compare with a single string equality. Each step
    // becomes "path/arrayField/elementId", with "S" added for a substructure, and the text ends
    // with finalPath and field.
    const auto steps = [](const fmzt::FieldPath& p) {
        std::string out;
        for (const fmzt::PathStep& step : p.steps) {
            out += step.path + "/" + std::to_string(step.arrayField) + "/" + std::to_string(step.elementId) +
                   (step.substructure ? "S" : "") + "\n";
        }
        return out + p.finalPath + "/" + std::to_string(p.field);
    };
    return a.text == b.text && a.components.fields == b.components.fields &&
           a.components.overflow == b.components.overflow && a.form == b.form &&
           a.existenceField == b.existenceField && a.isExistsWord == b.isExistsWord &&
           a.isNotExistsWord == b.isNotExistsWord && a.pathText == b.pathText && a.type == b.type &&
           steps(a.path) == steps(b.path) && a.kind == b.kind && a.numberSign == b.numberSign &&
           a.stringSign == b.stringSign && a.numberReference == b.numberReference;
}

bool sameRules(const fmzt::RuleTable& a, const fmzt::RuleTable& b) {
    // The rule table is first compared on its text-table part, then rule by rule and constraint by
    // constraint in order.
    if (!sameTable(a, b) || a.compiled.size() != b.compiled.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.compiled.size(); ++i) {
        const fmzt::CompiledRule& x = a.compiled[i];
        const fmzt::CompiledRule& y = b.compiled[i];
        if (x.arrayField != y.arrayField || x.constraints.pieces.fields != y.constraints.pieces.fields ||
            x.constraints.overflow() != y.constraints.overflow() ||
            x.constraints.constraints.size() != y.constraints.constraints.size()) {
            return false;
        }
        for (std::size_t k = 0; k < x.constraints.constraints.size(); ++k) {
            if (!sameConstraint(x.constraints.constraints[k], y.constraints.constraints[k])) {
                return false;
            }
        }
    }
    return true;
}

// The rule table as the module keeps it, read from event_code.txt in the
// scratch directory; before it, another text of the same length stood in
// the file and was read, so the kept table must follow the change.
std::shared_ptr<const fmzt::RuleTable> keptRules(std::string_view contents) {
    const std::filesystem::path& directory = fmzt::fuzz::scratchDirectory();
    const std::filesystem::path previous = std::filesystem::current_path();
    // loadRuleTable is given no path, so the working directory is switched to the scratch
    // directory for both loads and restored after them.
    std::filesystem::current_path(directory);
    std::string other(contents);
    // Swapping '|' and '&' keeps the length but changes the text wherever either sign appears,
    // e.g. "a|b" becomes "a&b". A kept table that missed the rewrite would then differ from the
    // fresh parse.
    for (char& c : other) {
        c = c == '|' ? '&' : c == '&' ? '|' : c;
    }
    fmzt::fuzz::writeFile(directory / fmzt::kRuleFileName, other);
    fmzt::loadRuleTable();
    fmzt::fuzz::writeFile(directory / fmzt::kRuleFileName, contents);
    // Only the second load is returned; the first one only puts the other text's table in place.
    std::shared_ptr<const fmzt::RuleTable> kept = fmzt::loadRuleTable();
    std::filesystem::current_path(previous);
    return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view contents(reinterpret_cast<const char*>(data), size);
    const auto file = fmzt::fuzz::scratchDirectory() / "table.txt";
    fmzt::fuzz::writeFile(file, contents);
    // Each separator is tried on the same bytes. A parse from memory must also match a load from
    // the file written with those bytes.
    for (const char separator : {'=', '|'}) {
        TextTable parsed;
        fmzt::parseTable(parsed, contents, separator);
        checkTable(parsed, separator);
        TextTable loaded;
        require(fmzt::loadTable(file.string(), loaded, separator), "a written file loads");
        require(sameTable(parsed, loaded), "a file loads as its contents parse");
    }
    // Logging is silenced before the rule table is parsed and loaded twice.
    fmzt::fuzz::logEverythingNowhere();
    fmzt::RuleTable fresh;
    fmzt::parseRuleTable(fresh, contents);
    require(sameRules(*keptRules(contents), fresh), "the kept rule table is the one a fresh parse gives");
    return 0;
}
