// Owners of the three ODBC handles. A parent outlives its children: the
// environment outlives its connections, a connection its statements.
// Destructors never throw and ignore failures while releasing.
#pragma once

#include <sql.h>

#include <string>

namespace fmzt {

class OdbcEnvironment {
public:
    // ODBC 3 behaviour. Throws DatabaseError when no handle can be made.
    OdbcEnvironment();
    ~OdbcEnvironment();
    OdbcEnvironment(const OdbcEnvironment&) = delete;
    OdbcEnvironment& operator=(const OdbcEnvironment&) = delete;

    SQLHENV handle() const { return handle_; }

private:
    SQLHENV handle_ = SQL_NULL_HENV;
};

class OdbcConnection {
public:
    // A connection handle, not yet connected. Throws DatabaseError.
    explicit OdbcConnection(const OdbcEnvironment& environment);
    // Disconnects when connected, then frees the handle.
    ~OdbcConnection();
    OdbcConnection(const OdbcConnection&) = delete;
    OdbcConnection& operator=(const OdbcConnection&) = delete;

    // SQL_DRIVER_NOPROMPT. Throws DatabaseError with the diagnostic text.
    void driverConnect(const std::string& connectionString);
    SQLHDBC handle() const { return handle_; }

private:
    SQLHDBC handle_ = SQL_NULL_HDBC;
    bool connected_ = false;
};

class OdbcStatement {
public:
    // Throws DatabaseError with the connection's diagnostics.
    explicit OdbcStatement(const OdbcConnection& connection);
    // SQL_DROP.
    ~OdbcStatement();
    OdbcStatement(const OdbcStatement&) = delete;
    OdbcStatement& operator=(const OdbcStatement&) = delete;

    SQLHSTMT handle() const { return handle_; }

private:
    SQLHSTMT handle_ = SQL_NULL_HSTMT;
};

}  // namespace fmzt
