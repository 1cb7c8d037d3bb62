/*
 * Wraps one ODBC environment and connection for test setup: the constructor allocates the
 * environment, sets ODBC 3 and connects, and the destructor disconnects and frees both handles.
 * Each execute or query call gets its own Statement, which is freed when the call returns, even
 * after a throw. Every driver call goes through require, which turns a failure into
 * std::runtime_error carrying the diagnostic records that messages gathers. executeScript cuts a
 * script into pieces and sends each through execute.
 */
#include "sql_session.h"

#include <sql.h>
#include <sqlext.h>

#include <array>
#include <memory>
#include <stdexcept>

namespace fmzt::test {
namespace {

// Gathers the handle's diagnostic records as one "STATE text" line each, numbered from 1. It stops
// at the first record the driver does not return, and reads nine at most.
std::string messages(SQLSMALLINT type, SQLHANDLE handle) {
    std::string out;
    for (SQLSMALLINT i = 1; i < 10; ++i) {
        std::array<SQLCHAR, 6> state{};
        std::array<SQLCHAR, 1024> text{};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, i, state.data(), &native, text.data(),
                                         static_cast<SQLSMALLINT>(text.size()), &length))) {
            break;
        }
        out += std::string(reinterpret_cast<char*>(state.data())) + " " +
               reinterpret_cast<char*>(text.data()) + "\n";
    }
    return out;
}

// SQL_NO_DATA counts as success, since SQLExecDirect returns it for a searched UPDATE or DELETE
// that touches no row.
void require(SQLRETURN r, SQLSMALLINT type, SQLHANDLE handle, const std::string& what) {
    if (!SQL_SUCCEEDED(r) && r != SQL_NO_DATA) {
        throw std::runtime_error(what + ": " + messages(type, handle));
    }
}

// Owns one statement handle for the length of a call, so a throw from run does not leave the
// handle allocated.
struct Statement {
    SQLHSTMT handle = SQL_NULL_HSTMT;
    explicit Statement(SQLHDBC connection) {
        require(SQLAllocHandle(SQL_HANDLE_STMT, connection, &handle), SQL_HANDLE_DBC, connection,
                "statement");
    }
    ~Statement() { SQLFreeHandle(SQL_HANDLE_STMT, handle); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    void run(const std::string& sql) {
        require(SQLExecDirect(handle, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS),
                SQL_HANDLE_STMT, handle, sql);
    }
};

}  // namespace

SqlSession::SqlSession(const std::string& connectionString) {
    SQLHENV env = SQL_NULL_HENV;
    require(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_HANDLE_ENV, SQL_NULL_HANDLE,
            "environment");
    environment_ = env;
    // The version has to be set before a connection handle is allocated from this environment, or
    // the driver manager refuses the allocation.
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLHDBC dbc = SQL_NULL_HDBC;
    require(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_HANDLE_ENV, env, "connection");
    connection_ = dbc;
    const SQLRETURN r = SQLDriverConnect(
        dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(connectionString.c_str())), SQL_NTS,
        nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    // The messages are read before the handles are freed. Both handles are freed here because a
    // constructor that throws never runs the destructor.
    if (!SQL_SUCCEEDED(r)) {
        const std::string text = messages(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        throw std::runtime_error("connect: " + text);
    }
}

SqlSession::~SqlSession() {
    SQLDisconnect(static_cast<SQLHDBC>(connection_));
    SQLFreeHandle(SQL_HANDLE_DBC, static_cast<SQLHDBC>(connection_));
    SQLFreeHandle(SQL_HANDLE_ENV, static_cast<SQLHENV>(environment_));
}

void SqlSession::execute(const std::string& sql) {
    Statement(static_cast<SQLHDBC>(connection_)).run(sql);
}

void SqlSession::executeScript(const std::string& script) {
    std::string statement;
    for (const char c : script) {
        if (c != ';') {
            statement += c;
            continue;
        }
        std::string code;
        std::size_t start = 0;
        // Drop comment lines so that an all-comment piece is not sent.
        while (start < statement.size()) {
            std::size_t end = statement.find('\n', start);
            if (end == std::string::npos) {
                end = statement.size();
            }
            const std::string line = statement.substr(start, end - start);
            // A line is kept when it holds more than spaces, tabs and carriage returns and does
            // not start with "--" at its first character. For the piece "\n-- note\nSELECT 1" this
            // gives "SELECT 1\n", while "  -- note" with leading spaces is kept.
            if (line.find_first_not_of(" \t\r") != std::string::npos && line.rfind("--", 0) != 0) {
                code += line + "\n";
            }
            start = end + 1;
        }
        if (!code.empty()) {
            execute(code);
        }
        statement.clear();
    }
}

std::vector<Row> SqlSession::query(const std::string& sql) {
    Statement s(static_cast<SQLHDBC>(connection_));
    s.run(sql);
    SQLSMALLINT columns = 0;
    require(SQLNumResultCols(s.handle, &columns), SQL_HANDLE_STMT, s.handle, "columns");
    std::vector<Row> rows;
    while (true) {
        const SQLRETURN r = SQLFetch(s.handle);
        if (r == SQL_NO_DATA) {
            break;
        }
        require(r, SQL_HANDLE_STMT, s.handle, "fetch");
        Row row;
        for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
            std::array<char, 1024> value{};
            SQLLEN indicator = 0;
            // Each value is fetched as text into 1023 characters plus a terminator. The indicator
            // is what tells NULL apart from an empty string.
            require(SQLGetData(s.handle, c, SQL_C_CHAR, value.data(), static_cast<SQLLEN>(value.size()),
                               &indicator),
                    SQL_HANDLE_STMT, s.handle, "value");
            row.push_back(indicator == SQL_NULL_DATA ? std::nullopt
                                                     : std::optional<std::string>(value.data()));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace fmzt::test
