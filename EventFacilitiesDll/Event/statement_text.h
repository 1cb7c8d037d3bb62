// The texts of the store's statements. Column names are enclosed in the
// data source's identifier quote character, or stand bare when it is a
// blank; table names are never quoted; every value is a parameter marker.
// Pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fmzt {

std::string quoteIdentifier(std::string_view name, char quote);

// SELECT c1, c2 FROM table [WHERE k1 = ? AND k2 = ?]
std::string selectStatement(std::string_view table, const std::vector<std::string>& columns,
                            const std::vector<std::string>& conditionColumns, char quote);

// One column of the row as read, in the WHERE clause of an update.
struct RowMatch {
    std::string column;
    bool wasNull = false;  // compared with IS NULL instead of a marker
};

// The positioned update made searched: UPDATE table SET a = ?, b = ? WHERE
// c1 = ? AND c2 IS NULL ..., over every comparable column of the row read,
// so that it hits no row once another writer has changed that row.
std::string updateStatement(std::string_view table, const std::vector<std::string>& setColumns,
                            const std::vector<RowMatch>& rowAsRead, char quote);

// INSERT INTO table (c1, c2) VALUES (?, ?)
std::string insertStatement(std::string_view table, const std::vector<std::string>& columns, char quote);

// How a data source takes the counter's value and stores its successor in
// one statement, without a read before: an UPDATE ... RETURNING, in
// PostgreSQL and in SQLite from 3.35 on. None elsewhere.
enum class CounterIncrement { None, PostgreSql, Sqlite };
CounterIncrement counterIncrementFor(std::string_view dbmsName, std::string_view dbmsVersion);

// The one statement: adds 1 to column and returns the new value, only in a
// table of one row whose text is the plain decimal form of its number
// ("41", "-5"; never "007", "+5", " 9", "12abc") with at most 18 digits, so
// that the sum fits 64 bits. Any other table it leaves alone and returns no
// row. Empty for CounterIncrement::None.
std::string counterIncrementStatement(CounterIncrement dialect, std::string_view table,
                                      std::string_view column, char quote);

}  // namespace fmzt
