/*
 * Wraps one ODBC connection for the operators' commands and turns the store's DatabaseError into
 * std::runtime_error with trailing line feeds removed. The constructor connects, and
 * connectFailure builds its own text for a failed connect. execute and query each open a statement
 * handle, give it the query timeout, run the SQL directly and release the handle when they return.
 * query reads every row into memory, fetching each value as text in chunks through readText.
 */
#include "sql_connection.h"

#include <sqlext.h>

#include <array>
#include <cstdlib>
#include <stdexcept>

#include "Event/connection_string.h"
#include "Event/database_error.h"
#include "Event/odbc_call.h"
#include "Event/timeouts.h"

namespace fmzt::tool {
namespace {

// Only line feeds at the end are removed; any inside the message stay.
std::string withoutTrailingLineFeeds(std::string text) {
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

std::string connectFailure(const DatabaseError& error, const std::string& dataSource, const std::string& user,
                           const std::string& password) {
    const std::string& state = error.sqlstate();
    const std::string detail = maskedPassword(withoutTrailingLineFeeds(error.what()), password);
    // IM002 is the driver manager's state for a data source name it cannot find. The message then
    // shows the two variables that choose which odbc.ini files are read, and it leaves the
    // driver's own text out.
    if (state == "IM002") {
        const auto shown = [](const char* variable) {
            const char* value = std::getenv(variable);
            return std::string(variable) + "=" + (value != nullptr ? value : "(not set)");
        };
        return "data source '" + dataSource +
               "' is not defined in the odbc.ini files the driver manager reads (" + shown("ODBCSYSINI") +
               ", " + shown("ODBCINI") + "); 'fmzt init-db --sqlite FILE' defines an SQLite one";
    }
    // 28000 is the standard state of a refused authorization; drivers that
    // pass the server's own state on give its subclasses (28P01).
    if (state.rfind("28", 0) == 0) {
        return "data source '" + dataSource + "' refused the login of user '" + user + "': " + detail;
    }
    return "cannot connect to data source '" + dataSource + "': " + detail;
}

std::string readText(SQLHSTMT statement, SQLUSMALLINT column, bool& isNull) {
    std::string value;
    std::array<char, 256> chunk{};
    isNull = false;
    // Each SQLGetData call returns the next part of the value and writes a NUL into the chunk, so
    // a full chunk carries 255 characters. Example: a 600-character value reports indicator 600,
    // then 345, then 90, and is built from 255 + 255 + 90 characters.
    for (;;) {
        SQLLEN indicator = 0;
        const SQLRETURN r = checkOdbc(SQLGetData(statement, column, SQL_C_CHAR, chunk.data(),
                                                 static_cast<SQLLEN>(chunk.size()), &indicator),
                                      SQL_HANDLE_STMT, statement);
        // The loop relies on checkOdbc returning SQL_NO_DATA rather than throwing; that state
        // comes once the value has been read to its end.
        if (r == SQL_NO_DATA) {
            return value;
        }
        // A NULL comes back as an empty string with isNull set, so callers must check the flag to
        // tell it apart from empty text.
        if (indicator == SQL_NULL_DATA) {
            isNull = true;
            return value;
        }
        // A chunk that did not hold the rest is full but for its NUL.
        const bool more = r == SQL_SUCCESS_WITH_INFO &&
                          (indicator == SQL_NO_TOTAL || indicator >= static_cast<SQLLEN>(chunk.size()));
        value += more ? std::string(chunk.data(), chunk.size() - 1) : std::string(chunk.data());
        if (!more) {
            return value;
        }
    }
}

// A statement that gives up as the store's queries do.
void setQueryTimeout(SQLHSTMT statement) {
    // ODBC passes integer attributes in the pointer argument, hence the cast of the seconds value.
    checkOdbc(SQLSetStmtAttr(statement, SQL_ATTR_QUERY_TIMEOUT,
                             reinterpret_cast<SQLPOINTER>(kQueryTimeoutSeconds), 0),
              SQL_HANDLE_STMT, statement);
}

SqlResult readResult(const OdbcConnection& connection, const std::string& sql) {
    // The statement object owns the handle, so the handle is released when readResult returns or
    // throws.
    const OdbcStatement statement(connection);
    const SQLHSTMT h = statement.handle();
    setQueryTimeout(h);
    checkOdbc(SQLExecDirect(h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())),
                            static_cast<SQLINTEGER>(sql.size())),
              SQL_HANDLE_STMT, h);
    SQLSMALLINT columnCount = 0;
    checkOdbc(SQLNumResultCols(h, &columnCount), SQL_HANDLE_STMT, h);
    SqlResult result;
    for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columnCount); ++c) {
        std::array<SQLCHAR, 256> name{};
        SQLSMALLINT nameLength = 0;
        SQLSMALLINT type = 0;
        SQLULEN size = 0;
        SQLSMALLINT digits = 0;
        SQLSMALLINT nullable = 0;
        // Only the name is kept, and a name longer than the 256-byte buffer comes back cut. Type,
        // size, digits and nullability are read and then dropped.
        checkOdbc(SQLDescribeCol(h, c, name.data(), static_cast<SQLSMALLINT>(name.size()), &nameLength, &type,
                                 &size, &digits, &nullable),
                  SQL_HANDLE_STMT, h);
        result.columns.emplace_back(reinterpret_cast<const char*>(name.data()));
    }
    while (checkOdbc(SQLFetch(h), SQL_HANDLE_STMT, h) != SQL_NO_DATA) {
        SqlRow row;
        // Columns are read in ascending order, the order that drivers restricting SQLGetData
        // require.
        for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columnCount); ++c) {
            bool isNull = false;
            std::string value = readText(h, c, isNull);
            row.push_back(isNull ? std::nullopt : std::optional<std::string>(std::move(value)));
        }
        result.rows.push_back(std::move(row));
    }
    return result;
}

}  // namespace

SqlConnection::SqlConnection(const std::string& dataSource, const std::string& user,
                             const std::string& password)
    : connection_(environment_) {
    if (dataSource.empty()) {
        // The driver manager would write the connection string, password
        // included, into a file named after it.
        throw std::runtime_error("no data source name given: an empty one is refused");
    }
    // The login timeout is set before the connect it limits.
    SQLSetConnectAttr(connection_.handle(), SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(kLoginTimeoutSeconds), 0);
    try {
        connection_.driverConnect(connectionString(dataSource, user, password));
    } catch (const DatabaseError& error) {
        // The caller sees the text connectFailure builds from the DatabaseError, not the error
        // itself.
        throw std::runtime_error(connectFailure(error, dataSource, user, password));
    }
}

std::string SqlConnection::dbmsName() const {
    std::array<char, 128> name{};
    SQLSMALLINT length = 0;
    checkOdbc(SQLGetInfo(connection_.handle(), SQL_DBMS_NAME, name.data(),
                         static_cast<SQLSMALLINT>(name.size()), &length),
              SQL_HANDLE_DBC, connection_.handle());
    return name.data();
}

char SqlConnection::identifierQuote() const {
    std::array<char, 8> quote{};
    SQLSMALLINT length = 0;
    // Falls back to a blank when the call fails or the answer is not exactly one character. ODBC
    // also answers with a blank when the data source has no quote character, so callers test for '
    // ' either way.
    if (!odbcSucceeded(SQLGetInfo(connection_.handle(), SQL_IDENTIFIER_QUOTE_CHAR, quote.data(),
                                  static_cast<SQLSMALLINT>(quote.size()), &length),
                       SQL_HANDLE_DBC, connection_.handle()) ||
        length != 1) {
        return ' ';
    }
    return quote[0];
}

void SqlConnection::setAutocommit(bool on) {
    try {
        // As in rollback, execute and query, a DatabaseError is rethrown as std::runtime_error, so
        // callers catch a single type.
        checkOdbc(
            SQLSetConnectAttr(connection_.handle(), SQL_ATTR_AUTOCOMMIT,
                              reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0),
            SQL_HANDLE_DBC, connection_.handle());
    } catch (const DatabaseError& error) {
        throw std::runtime_error(withoutTrailingLineFeeds(error.what()));
    }
}

void SqlConnection::rollback() {
    try {
        checkOdbc(SQLEndTran(SQL_HANDLE_DBC, connection_.handle(), SQL_ROLLBACK), SQL_HANDLE_DBC,
                  connection_.handle());
    } catch (const DatabaseError& error) {
        throw std::runtime_error(withoutTrailingLineFeeds(error.what()));
    }
}

void SqlConnection::execute(const std::string& sql) {
    try {
        // Any result set the statement makes is never read; it goes with the handle at the end of
        // the block.
        const OdbcStatement statement(connection_);
        setQueryTimeout(statement.handle());
        checkOdbc(
            SQLExecDirect(statement.handle(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())),
                          static_cast<SQLINTEGER>(sql.size())),
            SQL_HANDLE_STMT, statement.handle());
    } catch (const DatabaseError& error) {
        throw std::runtime_error(withoutTrailingLineFeeds(error.what()));
    }
}

SqlResult SqlConnection::query(const std::string& sql) {
    try {
        return readResult(connection_, sql);
    } catch (const DatabaseError& error) {
        throw std::runtime_error(withoutTrailingLineFeeds(error.what()));
    }
}

}  // namespace fmzt::tool
