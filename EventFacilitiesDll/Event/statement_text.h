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

}  // namespace fmzt
