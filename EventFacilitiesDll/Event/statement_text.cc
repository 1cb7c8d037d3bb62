/*
 * Builds the SQL text for Recordset's queries and changes, and for one counter increment in each
 * supported dialect. Every value becomes a "?" marker in a fixed order that the caller's parameter
 * binding must follow. Column names are quoted with the data source's quote character, a space
 * meaning none; table names are used as given.
 */
#include "Event/statement_text.h"

#include <cstdlib>

namespace fmzt {
namespace {

// Example: columns {a, b}, suffix " = ?", separator " AND " and quote '"' give "a" = ? AND "b" = ?
// with each name in double quotes.
std::string joined(const std::vector<std::string>& columns, std::string_view suffix,
                   std::string_view separator, char quote) {
    std::string out;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) {
            out += separator;
        }
        out += quoteIdentifier(columns[i], quote);
        out += suffix;
    }
    return out;
}

}  // namespace

std::string quoteIdentifier(std::string_view name, char quote) {
    if (quote == ' ') {
        return std::string(name);
    }
    return quote + std::string(name) + quote;
}

std::string selectStatement(std::string_view table, const std::vector<std::string>& columns,
                            const std::vector<std::string>& conditionColumns, char quote) {
    std::string out = "SELECT " + joined(columns, "", ", ", quote) + " FROM " + std::string(table);
    if (!conditionColumns.empty()) {
        out += " WHERE " + joined(conditionColumns, " = ?", " AND ", quote);
    }
    return out;
}

// A column read as NULL gets IS NULL and no marker, so the caller binds parameters only for the
// columns read with a value.
std::string updateStatement(std::string_view table, const std::vector<std::string>& setColumns,
                            const std::vector<RowMatch>& rowAsRead, char quote) {
    std::string out = "UPDATE " + std::string(table) + " SET " + joined(setColumns, " = ?", ", ", quote);
    for (std::size_t i = 0; i < rowAsRead.size(); ++i) {
        out += i == 0 ? " WHERE " : " AND ";
        out += quoteIdentifier(rowAsRead[i].column, quote);
        out += rowAsRead[i].wasNull ? " IS NULL" : " = ?";
    }
    return out;
}

// One marker per column, in the same order as the names.
std::string insertStatement(std::string_view table, const std::vector<std::string>& columns, char quote) {
    std::string markers;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        markers += i == 0 ? "?" : ", ?";
    }
    return "INSERT INTO " + std::string(table) + " (" + joined(columns, "", ", ", quote) + ") VALUES (" +
           markers + ")";
}

// Picks the dialect from the reported DBMS name and version; any other name gives None.
CounterIncrement counterIncrementFor(std::string_view dbmsName, std::string_view dbmsVersion) {
    if (dbmsName == "PostgreSQL") {
        return CounterIncrement::PostgreSql;
    }
    if (dbmsName == "SQLite") {
        // "3.39.3": RETURNING came with 3.35.
        const std::string version(dbmsVersion);
        char* rest = nullptr;
        // Example: "3.39.3" gives major 3 and minor 39, so Sqlite; "3.34.1" gives None. Text
        // without leading digits gives major 0, and so None.
        const long major = std::strtol(version.c_str(), &rest, 10);
        const long minor = *rest == '.' ? std::strtol(rest + 1, nullptr, 10) : 0;
        if (major > 3 || (major == 3 && minor >= 35)) {
            return CounterIncrement::Sqlite;
        }
    }
    return CounterIncrement::None;
}

std::string counterIncrementStatement(CounterIncrement dialect, std::string_view table,
                                      std::string_view column, char quote) {
    const std::string t(table);
    const std::string c = quoteIdentifier(column, quote);
    // Added to either statement, this changes the counter only while the table has exactly one
    // row.
    const std::string oneRow = " AND (SELECT COUNT(*) FROM " + t + ") = 1";
    switch (dialect) {
        // Both drivers hand out rows only of a statement that reads as a query
        // (an UPDATE that changed no row comes with no result at all), so the
        // update is wrapped in one.
        case CounterIncrement::PostgreSql:
            // The pattern admits only a plain decimal integer of at most 18 digits with no leading
            // zero, so adding 1 stays within BIGINT.
            return "WITH taken AS (UPDATE " + t + " SET " + c + " = CAST(CAST(" + c +
                   " AS BIGINT) + 1 AS VARCHAR) WHERE " + c + " ~ '^(0|-?[1-9][0-9]{0,17})$'" + oneRow +
                   " RETURNING " + c + ") SELECT " + c + " FROM taken";
        case CounterIncrement::Sqlite:
            // SQLite takes no update inside WITH; a WITH in front, unused, is
            // enough for its driver.
            return "WITH counter AS (SELECT 1) UPDATE " + t + " SET " + c + " = CAST(CAST(" + c +
                   " AS INTEGER) + 1 AS TEXT) WHERE " + c + " = CAST(CAST(" + c +
                   " AS INTEGER) AS TEXT) AND length(ltrim(" + c + ", '-')) <= 18" + oneRow + " RETURNING " +
                   c;
        // None has no statement, and the empty text returned below stands for that.
        case CounterIncrement::None:
            break;
    }
    return {};
}

}  // namespace fmzt
