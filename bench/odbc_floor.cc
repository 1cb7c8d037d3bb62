/*
 * Measures the least work that recording one event takes through ODBC: four statements are
 * prepared once on one connection, and each is bound once to buffers held in a heap-allocated
 * Impl, so their addresses stay fixed. recordEvent reads the counter, writes the counter's next
 * value, rejects a key that the lookup already finds, and inserts the event under the value it
 * read. Every execution reads the bound buffers as they stand at that moment, so each buffer must
 * be set before the statement that uses it runs.
 */
#include "odbc_floor.h"

#include <sql.h>
#include <sqlext.h>

#include <array>
#include <cstring>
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

// Asks the driver for its identifier quote character. Any reported length other than 1 gives ' ',
// the same single space ODBC returns when quoting is not supported.
char identifierQuote(SQLHDBC dbc) {
    std::array<SQLCHAR, 4> quote{};
    SQLSMALLINT length = 0;
    checkOdbc(SQLGetInfo(dbc, SQL_IDENTIFIER_QUOTE_CHAR, quote.data(), static_cast<SQLSMALLINT>(quote.size()),
                         &length),
              SQL_HANDLE_DBC, dbc);
    return length == 1 ? static_cast<char>(quote[0]) : ' ';
}

// A fixed 256-byte buffer with its length indicator, bound by address as a parameter or a result
// column. Assigning a string copies its bytes with no terminator, and value() rebuilds the string
// from the recorded length.
struct Text {
    std::array<char, 256> data{};
    SQLLEN length = 0;

    void operator=(const std::string& value) {
        std::memcpy(data.data(), value.data(), value.size());
        length = static_cast<SQLLEN>(value.size());
    }
    std::string value() const { return std::string(data.data(), static_cast<std::size_t>(length)); }
};

// A statement prepared once, its parameters bound once to texts (and one
// timestamp) that live beside it.
class Prepared {
public:
    // Binds the texts as markers 1, 2, ... in order, and puts the timestamp, when one is given,
    // just before the text at index timeAt. The loop runs one past the end so that a timeAt equal
    // to the count puts the timestamp last. For the insert, timeAt 5 binds texts 0 to 4 as markers
    // 1 to 5, the time as 6, and status and comment as 7 and 8.
    Prepared(const OdbcConnection& connection, const std::string& text, std::vector<Text*> parameters,
             SQL_TIMESTAMP_STRUCT* time = nullptr, std::size_t timeAt = 0)
        : statement_(connection) {
        const SQLHSTMT h = statement_.handle();
        checkOdbc(SQLPrepare(h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS),
                  SQL_HANDLE_STMT, h);
        SQLUSMALLINT number = 1;
        for (std::size_t i = 0; i <= parameters.size(); ++i) {
            if (time != nullptr && i == timeAt) {
                checkOdbc(SQLBindParameter(h, number++, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP,
                                           SQL_TYPE_TIMESTAMP, 23, 0, time, 0, nullptr),
                          SQL_HANDLE_STMT, h);
            }
            if (i < parameters.size()) {
                Text* p = parameters[i];
                checkOdbc(SQLBindParameter(h, number++, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0,
                                           p->data.data(), static_cast<SQLLEN>(p->data.size()), &p->length),
                          SQL_HANDLE_STMT, h);
            }
        }
    }

    // Binds only the result's first column; any later columns of the query stay unbound.
    void bindColumn(Text& column) {
        const SQLHSTMT h = statement_.handle();
        checkOdbc(SQLBindCol(h, 1, SQL_C_CHAR, column.data.data(), static_cast<SQLLEN>(column.data.size()),
                             &column.length),
                  SQL_HANDLE_STMT, h);
    }

    // A query: true when it had a row, read into the bound column.
    bool first() {
        const SQLHSTMT h = statement_.handle();
        checkOdbc(SQLExecute(h), SQL_HANDLE_STMT, h);
        const SQLRETURN fetched = checkOdbc(SQLFetch(h), SQL_HANDLE_STMT, h);
        // Closes the cursor so the same prepared statement can run again. Without this, the next
        // SQLExecute would meet an open cursor. Only the first row is ever fetched.
        checkOdbc(SQLFreeStmt(h, SQL_CLOSE), SQL_HANDLE_STMT, h);
        return fetched != SQL_NO_DATA;
    }

    // A change that must affect exactly one row.
    void changeOneRow() {
        const SQLHSTMT h = statement_.handle();
        checkOdbc(SQLExecute(h), SQL_HANDLE_STMT, h);
        SQLLEN rows = 0;
        // The change counts only if exactly one row moved; a count of zero or of several throws a
        // DatabaseError.
        checkOdbc(SQLRowCount(h, &rows), SQL_HANDLE_STMT, h);
        if (rows != 1) {
            throw DatabaseError(std::to_string(rows) + " rows affected\n");
        }
    }

private:
    OdbcStatement statement_;
};

}  // namespace

// The statements are declared last, so they are destroyed before the connection and environment
// they were made on. Impl itself is never moved, which keeps every bound buffer address valid.
struct OdbcFloor::Impl {
    OdbcEnvironment environment;
    OdbcConnection connection{environment};
    Text current, next, name, key, verb, status, priority, comment, found;
    SQL_TIMESTAMP_STRUCT time{};
    std::unique_ptr<Prepared> counterRead, counterUpdate, lookup, insert;
};

OdbcFloor::OdbcFloor(const Database& database) : impl_(std::make_unique<Impl>()) {
    Impl& s = *impl_;
    // Connects before anything is prepared, because identifierQuote needs a live connection
    // handle.
    s.connection.driverConnect(connectionString(database.dsn, database.user, database.password));
    const char quote = identifierQuote(s.connection.handle());
    s.counterRead = std::make_unique<Prepared>(
        s.connection, selectStatement("TAVO_CURRENT_EVENT_ID", {kCounter}, {}, quote), std::vector<Text*>{});
    s.counterRead->bindColumn(s.current);
    // The parameters go in the order next, then current, matching the order of the markers in the
    // update text.
    s.counterUpdate = std::make_unique<Prepared>(
        s.connection, updateStatement("TAVO_CURRENT_EVENT_ID", {kCounter}, {{kCounter, false}}, quote),
        std::vector<Text*>{&s.next, &s.current});
    s.lookup = std::make_unique<Prepared>(
        s.connection, selectStatement("TAVO_EVENTS", {"EVENT_ID", "EVENT_PRIORITY"}, kLookupColumns, quote),
        std::vector<Text*>{&s.name, &s.key, &s.verb, &s.status});
    s.lookup->bindColumn(s.found);
    // The EVENT_ID parameter is current, the value read, not next. timeAt 5 lines the time up with
    // EVENT_TIME, the sixth of kEventColumns.
    s.insert = std::make_unique<Prepared>(
        s.connection, insertStatement("TAVO_EVENTS", kEventColumns, quote),
        std::vector<Text*>{&s.current, &s.key, &s.name, &s.verb, &s.priority, &s.status, &s.comment}, &s.time,
        5);
    // These constants can be set after binding because ODBC reads bound buffers at each execution,
    // not when they are bound.
    s.name = "Account";
    s.verb = "Update";
    s.status = "0";
    s.priority = "3";
    s.comment = "floor";
}

OdbcFloor::~OdbcFloor() = default;

void OdbcFloor::recordEvent(const std::string& key) {
    Impl& s = *impl_;
    if (!s.counterRead->first()) {
        throw DatabaseError("TAVO_CURRENT_EVENT_ID holds no row\n");
    }
    // Example: a counter of "41" gives next "42". The counter moves to 42, while the insert below
    // records the event with id 41.
    s.next = std::to_string(std::stol(s.current.value()) + 1);
    s.counterUpdate->changeOneRow();
    // Must be set before the lookup, because the lookup's second marker and the insert's second
    // marker both read this buffer.
    s.key = key;
    // Any row that matches the same name, key, verb and status ends the call before a row is
    // inserted; the counter has already advanced by then.
    if (s.lookup->first()) {
        throw DatabaseError("a measured event found a pending duplicate\n");
    }
    s.time = localTimeNow();
    s.insert->changeOneRow();
}

}  // namespace fmzt::bench
