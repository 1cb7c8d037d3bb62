#include "Event/statement_text.h"

namespace fmzt {
namespace {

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

std::string insertStatement(std::string_view table, const std::vector<std::string>& columns, char quote) {
    std::string markers;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        markers += i == 0 ? "?" : ", ?";
    }
    return "INSERT INTO " + std::string(table) + " (" + joined(columns, "", ", ", quote) + ") VALUES (" +
           markers + ")";
}

}  // namespace fmzt
