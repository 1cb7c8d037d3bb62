// One ODBC connection to a data source, for the operators' commands
// (init-db, events): run statements and read small results as text.
//
// Built on the event store's handle owners and its one checked-call
// helper, so a failure reads the same as in the module's log, and with
// the store's login and query timeouts. Every failure throws
// std::runtime_error whose text names the data source and never holds the
// password. Not thread-safe; the connection is closed when the object goes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Event/odbc_handles.h"

namespace fmzt::tool {

using SqlRow = std::vector<std::optional<std::string>>;  // nullopt: NULL

struct SqlResult {
    std::vector<std::string> columns;  // names as the data source describes them
    std::vector<SqlRow> rows;
};

class SqlConnection {
public:
    // Connects through the driver manager by data source name, user and
    // password, without prompting. The errors that operators meet most
    // (a data source not defined, a login refused) get a text that says so.
    // An empty data source name is refused before any ODBC call. A failed
    // connect shows the driver's own message, the password masked in it
    // (maskedPassword).
    SqlConnection(const std::string& dataSource, const std::string& user, const std::string& password);

    // SQL_DBMS_NAME, e.g. "SQLite" or "PostgreSQL".
    std::string dbmsName() const;
    // SQL_IDENTIFIER_QUOTE_CHAR; a blank when the data source has none.
    char identifierQuote() const;

    // Off: the statements from then on form a transaction that rollback()
    // ends (and the next statement starts another).
    void setAutocommit(bool on);
    void rollback();

    void execute(const std::string& sql);
    // Every row of a query, each value read as text.
    SqlResult query(const std::string& sql);

private:
    OdbcEnvironment environment_;
    OdbcConnection connection_;
};

}  // namespace fmzt::tool
