#include "Event/odbc_handles.h"

#include <sqlext.h>

#include "Event/odbc_call.h"

namespace fmzt {
namespace {

// A driver may hand out a handle along with an error; the constructor that
// throws never reaches its destructor, so the handle is freed here.
void freeAfterFailedAllocation(SQLSMALLINT type, SQLHANDLE handle) {
    if (handle != SQL_NULL_HANDLE) {
        SQLFreeHandle(type, handle);
    }
}

}  // namespace

OdbcEnvironment::OdbcEnvironment() {
    checkOdbc(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &handle_), SQL_HANDLE_ENV, SQL_NULL_HANDLE);
    try {
        checkOdbc(
            SQLSetEnvAttr(handle_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
            SQL_HANDLE_ENV, handle_);
    } catch (...) {
        SQLFreeHandle(SQL_HANDLE_ENV, handle_);
        throw;
    }
}

OdbcEnvironment::~OdbcEnvironment() {
    SQLFreeHandle(SQL_HANDLE_ENV, handle_);
}

OdbcConnection::OdbcConnection(const OdbcEnvironment& environment) {
    const SQLRETURN result = SQLAllocHandle(SQL_HANDLE_DBC, environment.handle(), &handle_);
    try {
        checkOdbc(result, SQL_HANDLE_ENV, environment.handle());
    } catch (...) {
        freeAfterFailedAllocation(SQL_HANDLE_DBC, handle_);
        throw;
    }
}

OdbcConnection::~OdbcConnection() {
    if (connected_) {
        SQLDisconnect(handle_);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, handle_);
}

void OdbcConnection::driverConnect(const std::string& connectionString) {
    SQLSMALLINT outLength = 0;
    const SQLRETURN result = SQLDriverConnect(
        handle_, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(connectionString.c_str())),
        static_cast<SQLSMALLINT>(connectionString.size()), nullptr, 0, &outLength, SQL_DRIVER_NOPROMPT);
    // Whatever the check below decides, a connection the driver made must
    // be disconnected, or the handle cannot be freed.
    connected_ = SQL_SUCCEEDED(result);
    checkOdbc(result, SQL_HANDLE_DBC, handle_);
}

OdbcStatement::OdbcStatement(const OdbcConnection& connection) {
    const SQLRETURN result = SQLAllocHandle(SQL_HANDLE_STMT, connection.handle(), &handle_);
    try {
        checkOdbc(result, SQL_HANDLE_DBC, connection.handle());
    } catch (...) {
        freeAfterFailedAllocation(SQL_HANDLE_STMT, handle_);
        throw;
    }
}

OdbcStatement::~OdbcStatement() {
    SQLFreeHandle(SQL_HANDLE_STMT, handle_);
}

}  // namespace fmzt
