#include "odbc_floor.h"

#include <sql.h>
#include <sqlext.h>

#include <array>
#include <optional>
#include <variant>
#include <vector>

#include "Event/connection_string.h"
#include "Event/database_error.h"
#include "Event/event_recordset.h"
#include "Event/odbc_call.h"
#include "Event/odbc_handles.h"
#include "Event/statement_text.h"

namespace fmzt::bench {
namespace {

const std::vector<std::string> kEventColumns = {"EVENT_ID",     "OBJECT_KEY",     "OBJECT_NAME",
                                                "OBJECT_VERB",  "EVENT_PRIORITY", "EVENT_TIME",
                                                "EVENT_STATUS", "EVENT_COMMENT"};
const std::vector<std::string> kLookupColumns = {"OBJECT_NAME", "OBJECT_KEY", "OBJECT_VERB", "EVENT_STATUS"};
constexpr const char* kCounter = "CURRENT_EVENT_ID";

using Parameter = std::variant<std::string, SQL_TIMESTAMP_STRUCT>;

char identifierQuote(SQLHDBC dbc) {
    std::array<SQLCHAR, 4> quote{};
    SQLSMALLINT length = 0;
    checkOdbc(SQLGetInfo(dbc, SQL_IDENTIFIER_QUOTE_CHAR, quote.data(), static_cast<SQLSMALLINT>(quote.size()),
                         &length),
              SQL_HANDLE_DBC, dbc);
    return length == 1 ? static_cast<char>(quote[0]) : ' ';
}

// Binds the parameters (kept alive by the caller) and runs the statement.
void run(const OdbcStatement& statement, const std::string& text, std::vector<Parameter>& parameters) {
    const SQLHSTMT h = statement.handle();
    std::vector<SQLLEN> indicators(parameters.size());
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const auto number = static_cast<SQLUSMALLINT>(i + 1);
        if (auto* value = std::get_if<std::string>(&parameters[i])) {
            indicators[i] = static_cast<SQLLEN>(value->size());
            checkOdbc(SQLBindParameter(h, number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0,
                                       value->data(), indicators[i], &indicators[i]),
                      SQL_HANDLE_STMT, h);
        } else {
            checkOdbc(
                SQLBindParameter(h, number, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 0,
                                 &std::get<SQL_TIMESTAMP_STRUCT>(parameters[i]), 0, &indicators[i]),
                SQL_HANDLE_STMT, h);
        }
    }
    checkOdbc(SQLExecDirect(h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS),
              SQL_HANDLE_STMT, h);
}

// A query asking for its first row only; the text of its first column, or
// nullopt when it has no row.
std::optional<std::string> firstRow(const OdbcConnection& connection, const std::string& text,
                                    std::vector<Parameter> parameters = {}) {
    OdbcStatement statement(connection);
    const SQLHSTMT h = statement.handle();
    checkOdbc(SQLSetStmtAttr(h, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(1), 0), SQL_HANDLE_STMT, h);
    run(statement, text, parameters);
    std::array<char, 256> first{};
    SQLLEN indicator = 0;
    checkOdbc(SQLBindCol(h, 1, SQL_C_CHAR, first.data(), static_cast<SQLLEN>(first.size()), &indicator),
              SQL_HANDLE_STMT, h);
    if (checkOdbc(SQLFetch(h), SQL_HANDLE_STMT, h) == SQL_NO_DATA) {
        return std::nullopt;
    }
    return std::string(first.data(), indicator == SQL_NULL_DATA ? 0 : static_cast<std::size_t>(indicator));
}

// A change that must affect exactly one row.
void changeOneRow(const OdbcConnection& connection, const std::string& text,
                  std::vector<Parameter> parameters) {
    OdbcStatement statement(connection);
    run(statement, text, parameters);
    SQLLEN rows = 0;
    checkOdbc(SQLRowCount(statement.handle(), &rows), SQL_HANDLE_STMT, statement.handle());
    if (rows != 1) {
        throw DatabaseError(std::to_string(rows) + " rows affected by " + text + "\n");
    }
}

}  // namespace

struct OdbcFloor::Impl {
    OdbcEnvironment environment;
    OdbcConnection connection{environment};
    std::string counterRead;
    std::string counterUpdate;
    std::string lookup;
    std::string everyRow;
    std::string insert;
};

OdbcFloor::OdbcFloor(const Database& database) : impl_(std::make_unique<Impl>()) {
    Impl& s = *impl_;
    s.connection.driverConnect(connectionString(database.dsn, database.user, database.password));
    const char quote = identifierQuote(s.connection.handle());
    s.counterRead = selectStatement("TAVO_CURRENT_EVENT_ID", {kCounter}, {}, quote);
    s.counterUpdate = updateStatement("TAVO_CURRENT_EVENT_ID", {kCounter}, {{kCounter, false}}, quote);
    s.lookup = selectStatement("TAVO_EVENTS", kEventColumns, kLookupColumns, quote);
    s.everyRow = selectStatement("TAVO_EVENTS", kEventColumns, {}, quote);
    s.insert = insertStatement("TAVO_EVENTS", kEventColumns, quote);
}

OdbcFloor::~OdbcFloor() = default;

void OdbcFloor::recordEvent(const std::string& key) {
    const Impl& s = *impl_;
    const std::optional<std::string> current = firstRow(s.connection, s.counterRead);
    if (!current) {
        throw DatabaseError("TAVO_CURRENT_EVENT_ID holds no row\n");
    }
    changeOneRow(s.connection, s.counterUpdate, {std::to_string(std::stol(*current) + 1), *current});
    if (firstRow(s.connection, s.lookup, {"Account", key, "Update", "0"})) {
        throw DatabaseError("a measured event found a pending duplicate\n");
    }
    firstRow(s.connection, s.everyRow);
    changeOneRow(s.connection, s.insert,
                 {*current, key, "Account", "Update", "3", localTimeNow(), "0", "floor"});
}

}  // namespace fmzt::bench
