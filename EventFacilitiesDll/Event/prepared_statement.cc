/*
 * Wraps one prepared ODBC statement whose parameters and result columns are bound once, at
 * construction, to buffers the object owns. Callers fill parameters with setText or setTime and
 * run the statement with execute, queryFirstRow or change. The driver keeps the buffer addresses
 * given to SQLBindParameter and SQLBindCol, so the vectors are sized in the initializer list
 * before any binding. queryFirstRow copies the first row into row_, with NULL as an empty
 * optional; change answers the affected row count.
 */
#include "Event/prepared_statement.h"

#include <cstring>

#include "Event/database_error.h"
#include "Event/odbc_call.h"

namespace fmzt {
namespace {

// Precision of a timestamp to the second: "YYYY-MM-DD HH:MM:SS.fff".
constexpr SQLULEN kTimestampPrecision = 23;

}  // namespace

PreparedStatement::PreparedStatement(const OdbcConnection& connection, std::string text,
                                     std::vector<ParameterType> parameters, std::size_t resultColumns,
                                     SQLULEN timeoutSeconds)
    : text_(std::move(text)),
      statement_(connection),
      parameters_(parameters.size()),
      columns_(resultColumns),
      row_(resultColumns) {
    const SQLHSTMT h = statement_.handle();
    // Forward-only and read-only are every driver's defaults; the store
    // asks for nothing more.
    if (timeoutSeconds > 0) {
        checkOdbc(SQLSetStmtAttr(h, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(timeoutSeconds), 0),
                  SQL_HANDLE_STMT, h);
    }
    checkOdbc(SQLPrepare(h, reinterpret_cast<SQLCHAR*>(text_.data()), static_cast<SQLINTEGER>(text_.size())),
              SQL_HANDLE_STMT, h);
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const ParameterType& type = parameters[i];
        ParameterBuffer& b = parameters_[i];
        const auto number = static_cast<SQLUSMALLINT>(i + 1);
        // Timestamps bind a SQL_TIMESTAMP_STRUCT with zero scale. Other parameters bind as
        // character text, with the column size and digits the caller gave and the buffer's size as
        // its capacity.
        if (type.timestamp) {
            checkOdbc(SQLBindParameter(h, number, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, type.sqlType,
                                       kTimestampPrecision, 0, &b.time, 0, &b.indicator),
                      SQL_HANDLE_STMT, h);
        } else {
            checkOdbc(
                SQLBindParameter(h, number, SQL_PARAM_INPUT, SQL_C_CHAR, type.sqlType, type.size, type.digits,
                                 b.text.data(), static_cast<SQLLEN>(b.text.size()), &b.indicator),
                SQL_HANDLE_STMT, h);
        }
    }
    // Every column is read as text, whatever its SQL type. Its indicator receives the length or
    // SQL_NULL_DATA.
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        ColumnBuffer& b = columns_[i];
        checkOdbc(SQLBindCol(h, static_cast<SQLUSMALLINT>(i + 1), SQL_C_CHAR, b.text.data(),
                             static_cast<SQLLEN>(b.text.size()), &b.indicator),
                  SQL_HANDLE_STMT, h);
    }
}

void PreparedStatement::setText(std::size_t parameter, const TextValue& value) {
    ParameterBuffer& b = parameters_[parameter];
    // An empty optional sends SQL NULL; the buffer's old text stays but is not read.
    if (!value) {
        b.indicator = SQL_NULL_DATA;
        return;
    }
    // One byte must stay free for the terminator: a 10-byte buffer takes at most 9 characters.
    if (value->size() >= b.text.size()) {
        throw DatabaseError("a value of " + std::to_string(value->size()) + " characters is too long for \"" +
                            text_ + "\"\n");
    }
    std::memcpy(b.text.data(), value->data(), value->size());
    b.text[value->size()] = '\0';
    b.indicator = static_cast<SQLLEN>(value->size());
}

void PreparedStatement::setTime(std::size_t parameter, const SQL_TIMESTAMP_STRUCT& time) {
    ParameterBuffer& b = parameters_[parameter];
    b.time = time;
    // Any indicator other than SQL_NULL_DATA marks the value as present, undoing an earlier NULL.
    b.indicator = 0;
}

void PreparedStatement::execute() {
    const SQLHSTMT h = statement_.handle();
    checkOdbc(SQLExecute(h), SQL_HANDLE_STMT, h);
}

bool PreparedStatement::queryFirstRow() {
    const SQLHSTMT h = statement_.handle();
    execute();
    const SQLRETURN fetched = checkOdbc(SQLFetch(h), SQL_HANDLE_STMT, h);
    // The cursor is closed before anything is judged, so that the next run
    // finds it closed whatever happens here.
    checkOdbc(SQLFreeStmt(h, SQL_CLOSE), SQL_HANDLE_STMT, h);
    // With no row, row_ keeps whatever the previous run left in it.
    if (fetched == SQL_NO_DATA) {
        return false;
    }
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        const ColumnBuffer& b = columns_[i];
        if (b.indicator == SQL_NULL_DATA) {
            row_[i].reset();
        } else if (b.indicator < 0 || static_cast<std::size_t>(b.indicator) > kTextCapacity) {
            throw DatabaseError("a value read by \"" + text_ + "\" is longer than 255 characters\n");
        } else {
            row_[i].emplace(b.text.data(), static_cast<std::size_t>(b.indicator));
        }
    }
    return true;
}

SQLLEN PreparedStatement::change() {
    const SQLHSTMT h = statement_.handle();
    execute();
    SQLLEN rows = 0;
    // SQLRowCount answers the rows this execute changed. A driver may answer -1 when it cannot
    // tell.
    checkOdbc(SQLRowCount(h, &rows), SQL_HANDLE_STMT, h);
    return rows;
}

}  // namespace fmzt
