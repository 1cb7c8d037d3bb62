#include "Event/odbc_handles.h"

#include <sqlext.h>

#include "Event/odbc_call.h"

namespace fmzt {

OdbcEnvironment::OdbcEnvironment() {
    checkOdbc(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &handle_), SQL_HANDLE_ENV, SQL_NULL_HANDLE);
    try {
        checkOdbc(SQLSetEnvAttr(handle_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
                  SQL_HANDLE_ENV, handle_);
    } catch (...) {
        SQLFreeHandle(SQL_HANDLE_ENV, handle_);
        throw;
    }
}

OdbcEnvironment::~OdbcEnvironment() { SQLFreeHandle(SQL_HANDLE_ENV, handle_); }

OdbcConnection::OdbcConnection(const OdbcEnvironment& environment) {
    checkOdbc(SQLAllocHandle(SQL_HANDLE_DBC, environment.handle(), &handle_), SQL_HANDLE_ENV,
              environment.handle());
}

OdbcConnection::~OdbcConnection() {
    if (connected_) {
        SQLDisconnect(handle_);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, handle_);
}

void OdbcConnection::driverConnect(const std::string& connectionString) {
    SQLSMALLINT outLength = 0;
    checkOdbc(SQLDriverConnect(handle_, nullptr,
                               reinterpret_cast<SQLCHAR*>(const_cast<char*>(connectionString.c_str())),
                               static_cast<SQLSMALLINT>(connectionString.size()), nullptr, 0, &outLength,
                               SQL_DRIVER_NOPROMPT),
              SQL_HANDLE_DBC, handle_);
    connected_ = true;
}

bool OdbcConnection::isDead() const {
    SQLUINTEGER dead = SQL_CD_FALSE;
    return odbcSucceeded(SQLGetConnectAttr(handle_, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr),
                         SQL_HANDLE_DBC, handle_) &&
           dead == SQL_CD_TRUE;
}

OdbcStatement::OdbcStatement(const OdbcConnection& connection) {
    checkOdbc(SQLAllocHandle(SQL_HANDLE_STMT, connection.handle(), &handle_), SQL_HANDLE_DBC,
              connection.handle());
}

OdbcStatement::~OdbcStatement() { SQLFreeHandle(SQL_HANDLE_STMT, handle_); }

}  // namespace fmzt
