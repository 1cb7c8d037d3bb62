/*
 * Tests parseTable, which splits text into rows of cells at a separator, skips blank and "--"
 * comment lines, and keeps each row's source line number. It also tests the functions that use
 * such a table: loadTable from a file, dumpTable, selectRows with its Selection flags, and
 * findValue. The capacity tests fix the limits: at most 32 cells per row and 64 rows, cells
 * shorter than 128 characters, and lines read in pieces of kLineCapacity characters. Input beyond
 * a limit is recorded in refused, cutLines or droppedRows instead of being loaded cut.
 */
#include "infUtilities/table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "infUtilities/text.h"
#include "temp_dir.h"

namespace fmzt {
namespace {

using Cells = std::vector<std::vector<std::string>>;

// Only the cells are kept, so that a case can compare the rows with a plain nested vector.
Cells cellsOf(const TextTable& table) {
    Cells cells;
    for (const TextTable::Row& row : table.rows) {
        cells.push_back(row.cells);
    }
    return cells;
}

std::vector<int> lineNumbersOf(const TextTable& table) {
    std::vector<int> numbers;
    for (const TextTable::Row& row : table.rows) {
        numbers.push_back(row.lineNumber);
    }
    return numbers;
}

TEST(TableTest, ParseTable) {
    struct Case {
        const char* name;
        std::string contents;
        char separator;
        Cells cells;
        std::vector<int> lineNumbers;
    } cases[] = {
        {"comment, blank and empty lines are skipped",
         " \t \n\n  -- a word\nx = 1\n",
         '=',
         {{"x", "1"}},
         {4}},
        {"-- in the middle of a line is data", "a -- b = c\n", '=', {{"a -- b", "c"}}, {1}},
        {"every = splits", "k = a=b\n", '=', {{"k", "a", "b"}}, {1}},
        {"nothing behind the separator", "db password =\n", '=', {{"db password", ""}}, {1}},
        {"no separator", "log file\n", '=', {{"log file"}}, {1}},
        {"last line without line feed", "a = 1\nb = 2", '=', {{"a", "1"}, {"b", "2"}}, {1, 2}},
        {"carriage returns are trimmed", "a = 1\r\nb = 2\r\n", '=', {{"a", "1"}, {"b", "2"}}, {1, 2}},
        {"form feed is data", "\fa = 1\n", '=', {{"\fa", "1"}}, {1}},
        {"aligned rule with a trailing separator",
         "  /account | C | 9000 |\n",
         '|',
         {{"/account", "C", "9000", ""}},
         {1}},
        {"empty", "", '=', {}, {}},
        {"a line longer than 2047 characters arrives in pieces",
         std::string(kLineCapacity, ' ') + "x = 1\ny = 2\n",
         '=',
         {{"x", "1"}, {"y", "2"}},
         {1, 2}},
    };
    for (const auto& c : cases) {
        TextTable table;
        parseTable(table, c.contents, c.separator);
        EXPECT_EQ(cellsOf(table), c.cells) << c.name;
        EXPECT_EQ(lineNumbersOf(table), c.lineNumbers) << c.name;
        EXPECT_TRUE(table.refused.empty()) << c.name;
    }
}

// A line too long to load whole is named, so that a value cut at the line
// capacity (a password) is never taken for the whole; blanks alone behind
// the capacity still count, as the line is not what it seems.
TEST(TableTest, NamesTheLinesLoadedInPieces) {
    const struct {
        const char* name;
        std::string contents;
        // These are the numbers of lines that arrived in more than one piece. A line of exactly
        // kLineCapacity characters is one piece, so it is not named.
        std::vector<int> cutLines;
    } cases[] = {
        {"exactly the capacity", std::string(kLineCapacity, 'a') + "\nb = 1\n", {}},
        {"one character more", "x\n" + std::string(kLineCapacity + 1, 'a') + "\n", {2}},
        {"blanks behind the capacity", "k = v" + std::string(kLineCapacity, ' ') + "\n", {1}},
        {"three pieces, named once", std::string(3 * kLineCapacity, 'a'), {1}},
    };
    for (const auto& c : cases) {
        TextTable table;
        parseTable(table, c.contents, '=');
        EXPECT_EQ(table.cutLines, c.cutLines) << c.name;
    }
}

// Concatenates the piece times times; with a count of 0 or less it returns "".
std::string repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

// Produces rows k0 = v up to k(count-1) = v, so with nothing in front, row i is on line i + 1.
std::string rowsOf(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += "k" + std::to_string(i) + " = v\n";
    }
    return text;
}

// Input beyond the table's capacities: the line is refused whole, never
// loaded cut, and the rest of the file still loads.
TEST(TableTest, LinesBeyondTheCapacitiesAreRefusedWhole) {
    struct Case {
        const char* name;
        std::string contents;
        // The expected number of loaded rows: refused lines are left out, and the lines around
        // them still load.
        int32_t rows;
        std::vector<TextTable::RefusedLine> refused;
    } cases[] = {
        {"32 cells", "a" + repeated("=a", 31) + "\n", 1, {}},
        {"33 cells",
         "first = 1\n" + ("a" + repeated("=a", 32)) + "\nlast = 2\n",
         2,
         {{2, "more than 32 cells"}}},
        {"a cell of 127 characters", "k = " + std::string(127, 'v') + "\n", 1, {}},
        {"a cell of 127 characters among blanks", "k =   " + std::string(127, 'v') + "   \n", 1, {}},
        {"a cell of 128 characters",
         "k = " + std::string(128, 'v') + "\nlast = 2\n",
         1,
         {{1, "a cell is longer than 127 characters"}}},
        {"64 rows", rowsOf(64), 64, {}},
        {"66 rows, counted apart", "-- comment\n" + rowsOf(66), 64, {}},
        {"a long line with a long cell, in pieces",
         "k = " + std::string(3000, 'v') + "\nlast = 2\n",
         1,
         {{1, "a cell is longer than 127 characters"}, {1, "a cell is longer than 127 characters"}}},
        {"a long line of many cells, in pieces",
         repeated("a=", 1500) + "\n",
         0,
         {{1, "more than 32 cells"}, {1, "more than 32 cells"}}},
    };
    for (const auto& c : cases) {
        TextTable table;
        parseTable(table, c.contents, '=');
        EXPECT_EQ(table.rowCount(), c.rows) << c.name;
        ASSERT_EQ(table.refused.size(), c.refused.size()) << c.name;
        for (std::size_t i = 0; i < c.refused.size(); ++i) {
            EXPECT_EQ(table.refused[i].lineNumber, c.refused[i].lineNumber) << c.name;
            EXPECT_EQ(table.refused[i].reason, c.refused[i].reason) << c.name;
        }
        // Every row that was loaded must keep within the limits, whatever the case.
        for (const TextTable::Row& row : table.rows) {
            EXPECT_LE(row.columnCount(), TextTable::kMaxCells) << c.name;
            for (const std::string& cell : row.cells) {
                EXPECT_LT(cell.size(), TextTable::kCellSize) << c.name;
            }
        }
    }
    TextTable full;
    parseTable(full, rowsOf(66), '=');
    EXPECT_EQ(full.droppedRows, 2);
    EXPECT_EQ(full.firstDroppedLine, 65);
    EXPECT_EQ(full.rows.back().cell(0), "k63");
    EXPECT_EQ(
        droppedRowsMessage("zenTavo.cnf", full),
        "zenTavo.cnf: 2 lines not loaded, the table already holds 64 rows; the first of them is line 65");
}

TEST(TableTest, LoadTableReadsTheFileAsParseTableReadsText) {
    test::TempDir dir;
    // The text holds a comment, a blank line, a line of 3000 characters that is read in pieces,
    // and a last line without a line feed. Under '|', "k = a=b" is a single cell. In both cases
    // the file must load exactly as the same text parses.
    const std::string contents = "-- settings\n\nk = a=b\n" + std::string(3000, 'x') + "\nlast | 1";
    const auto file = dir.write("table.txt", contents);
    for (const char separator : {'=', '|'}) {
        TextTable fromText;
        parseTable(fromText, contents, separator);
        TextTable fromFile;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(loadTable(file.string(), fromFile, separator));
        // A successful load prints a single line feed to stdout.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n");
        EXPECT_EQ(cellsOf(fromFile), cellsOf(fromText)) << separator;
        EXPECT_EQ(lineNumbersOf(fromFile), lineNumbersOf(fromText)) << separator;
        EXPECT_EQ(fromFile.refused.size(), fromText.refused.size()) << separator;
    }
}

TEST(TableTest, LoadTableOfAMissingFileEmptiesTheTable) {
    test::TempDir dir;
    TextTable table;
    // The table is filled first, so the test shows that a failed load empties it rather than
    // leaving the earlier rows.
    parseTable(table, "a = 1\n", '=');
    testing::internal::CaptureStdout();
    EXPECT_FALSE(loadTable((dir.path() / "missing.txt").string(), table, '='));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "impossible to read the file\n");
    EXPECT_EQ(table.rowCount(), 0);
}

// The dump starts with a line feed, then writes each row as its cells wrapped in bars, followed by
// a line feed. "b = c = " has the cells "b", "c" and "", which gives |b||c|||.
TEST(TableTest, DumpTable) {
    struct Case {
        const char* name;
        std::string contents;
        std::string dump;
    } cases[] = {
        {"empty table", "", "\n"},
        {"one row", "a = b\n", "\n|a||b|\n"},
        {"rows of different widths", "a\nb = c = \n", "\n|a|\n|b||c|||\n"},
    };
    for (const auto& c : cases) {
        TextTable table;
        parseTable(table, c.contents, '=');
        EXPECT_EQ(dumpTable(table), c.dump) << c.name;
    }
}

TEST(TableTest, SelectionOverRows) {
    TextTable table;
    parseTable(table, "/account | C\n/ACCOUNT | U\n/service | C\n/account\n", '|');

    // The Selection holds 16 flags, all set to 1, while the table has 4 rows. Only the flags of
    // the table's rows are rewritten.
    Selection selection(16, 1);
    // The match ignores letter case, so "/account" and "/ACCOUNT" both match "/Account", and row 3
    // matches through its only cell.
    selectRows(selection, table, 0, "/Account");
    EXPECT_EQ(dumpSelection(selection, table.rowCount()),
              "line 0 is yes.\nline 1 is yes.\nline 2 is no.\nline 3 is yes.\n");
    EXPECT_EQ(selection[4], 1) << "flags behind the rows are not the table's";

    selectRows(selection, table, 1, "C");
    EXPECT_EQ(dumpSelection(selection, 4), "line 0 is yes.\nline 1 is no.\nline 2 is yes.\nline 3 is no.\n")
        << "earlier flags are overwritten; a row without the column is not selected";

    Selection grown;
    // An empty Selection grows to the table's row count. isSelected answers false for any index
    // outside it, including -1.
    selectRows(grown, table, 1, "u");
    EXPECT_EQ(grown.size(), 4u);
    EXPECT_TRUE(isSelected(grown, 1));
    EXPECT_FALSE(isSelected(grown, 0));
    EXPECT_FALSE(isSelected(grown, 4));
    EXPECT_FALSE(isSelected(grown, -1));
    EXPECT_EQ(dumpSelection(grown, 0), "");
}

TEST(TableTest, FindValueGivesTheFirstRowsOwnCell) {
    TextTable table;
    parseTable(table, "db user = first\ndb user = second\nlog file\nlog file = later\nodbc name = x\n", '=');

    // The arguments are the key column, then the value column. The result points into the table,
    // so it stays valid only while the table is not changed.
    const std::string* user = findValue(table, "db user", 0, 1);
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user, &table.rows[0].cells[1]) << "the table's own cell, not a copy";

    struct Case {
        const char* name;
        const char* key;
    } missing[] = {
        {"other letter case", "DB user"},
        {"two spaces where the row has one", "db  user"},
        {"absent", "zentavo id"},
        {"a first row with the key but no value", "log file"},
        {"empty key", ""},
    };
    for (const auto& c : missing) {
        EXPECT_EQ(findValue(table, c.key, 0, 1), nullptr) << c.name;
    }
    // With the columns swapped, the search looks up the key cell by its value.
    const std::string* byValue = findValue(table, "first", 1, 0);
    ASSERT_NE(byValue, nullptr);
    EXPECT_EQ(*byValue, "db user");
}

}  // namespace
}  // namespace fmzt
