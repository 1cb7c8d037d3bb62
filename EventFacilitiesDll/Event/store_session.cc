#include "Event/store_session.h"

#include <unistd.h>

#include <algorithm>
#include <array>

#include "Event/database_error.h"
#include "Event/fault_injection.h"
#include "Event/odbc_call.h"
#include "Event/statement_text.h"
#include "Event/timeouts.h"

namespace fmzt {
namespace {

#ifdef FMZT_TEST_HOOKS
SQLULEN statementTimeoutOverride = 0;
#endif

SQLULEN statementTimeoutSeconds(std::optional<std::chrono::milliseconds> waitLimit) {
#ifdef FMZT_TEST_HOOKS
    if (statementTimeoutOverride != 0) {
        return statementTimeoutOverride;
    }
#endif
    return waitLimit ? wholeSecondsAtLeastOne(*waitLimit) : kQueryTimeoutSeconds;
}

std::string infoText(SQLHDBC connection, SQLUSMALLINT type) {
    std::array<SQLCHAR, 64> value{};
    SQLSMALLINT length = 0;
    if (!odbcSucceeded(
            SQLGetInfo(connection, type, value.data(), static_cast<SQLSMALLINT>(value.size()), &length),
            SQL_HANDLE_DBC, connection)) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(value.data()));
}

SQLUSMALLINT infoNumber(SQLHDBC connection, SQLUSMALLINT type) {
    SQLUSMALLINT value = 0;
    checkOdbc(SQLGetInfo(connection, type, &value, 0, nullptr), SQL_HANDLE_DBC, connection);
    return value;
}

// True when the statement ran; a refusal is no error here.
bool executeDirect(const OdbcConnection& connection, std::string text) {
    OdbcStatement statement(connection);
    const SQLHSTMT h = statement.handle();
    return odbcSucceeded(
        SQLExecDirect(h, reinterpret_cast<SQLCHAR*>(text.data()), static_cast<SQLINTEGER>(text.size())),
        SQL_HANDLE_STMT, h);
}

// The statement that sets the wait bound of a session, or empty when the
// data source has none the store sets.
std::string waitLimitStatement(const DataSourceTraits& traits, std::chrono::milliseconds limit) {
    if (traits.local) {
        return "PRAGMA busy_timeout = " + std::to_string(limit.count());
    }
    if (traits.serverTimeout) {
        return "SET statement_timeout = " + std::to_string(limit.count());
    }
    return {};
}

// What the statements need to know of the data source, and the bound on
// every statement.
DataSourceTraits readTraits(const OdbcConnection& connection, std::chrono::milliseconds statementLimit) {
    const SQLHDBC dbc = connection.handle();
    // Every SQL conformance a driver can report includes the minimum
    // grammar; the query still tells a data source that answers nothing.
    infoNumber(dbc, SQL_ODBC_SQL_CONFORMANCE);
    if (infoNumber(dbc, SQL_ODBC_API_CONFORMANCE) < SQL_OAC_LEVEL1) {
        throw DatabaseError("the data source is below ODBC API conformance level 1\n");
    }
    DataSourceTraits traits;
    traits.readOnly = infoText(dbc, SQL_DATA_SOURCE_READ_ONLY) != "N";
    const std::string quote = infoText(dbc, SQL_IDENTIFIER_QUOTE_CHAR);
    traits.identifierQuote = quote.size() == 1 ? quote[0] : ' ';
    traits.counterIncrement = counterIncrementFor(infoText(dbc, SQL_DBMS_NAME), infoText(dbc, SQL_DBMS_VER));
    // The PostgreSQL driver applies a statement's query timeout by setting
    // the server's statement_timeout before the statement and resetting it
    // after: two more round trips per statement. Set once for the session,
    // the server bounds every statement, lock waits included, alike. A
    // data source that refuses it (the driver's read-only mode refuses
    // every statement but a query) keeps the timeout per statement.
    const std::string dbms = infoText(dbc, SQL_DBMS_NAME);
    traits.local = dbms == "SQLite";
    traits.serverTimeout =
        dbms == "PostgreSQL" &&
        executeDirect(connection, "SET statement_timeout = " + std::to_string(statementLimit.count()));
    return traits;
}

}  // namespace

#ifdef FMZT_TEST_HOOKS
void setStatementTimeoutForTests(unsigned seconds) {
    statementTimeoutOverride = seconds;
}
#endif

StoreSession::StoreSession(const OdbcEnvironment& environment, std::string connectionString,
                           std::optional<std::chrono::milliseconds> waitLimit)
    : connectionString_(std::move(connectionString)),
      connection_(std::make_unique<OdbcConnection>(environment)),
      owner_(getpid()),
      lastUsed_(Clock::now()),
      statementTimeoutSeconds_(statementTimeoutSeconds(waitLimit)) {
    const SQLHDBC dbc = connection_->handle();
    // A wish: a driver that refuses it is still used (libpq makes at least
    // 2 s of it). The driver manager's cursor library stays out
    // (SQL_ODBC_CURSORS keeps its default, SQL_CUR_USE_DRIVER): the store
    // reads forward only.
    const SQLULEN loginSeconds = waitLimit ? wholeSecondsAtLeastOne(*waitLimit) : kLoginTimeoutSeconds;
    SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(loginSeconds), 0);
    connection_->driverConnect(connectionString_);
    const std::chrono::milliseconds statementLimit =
        waitLimit.value_or(std::chrono::seconds(statementTimeoutSeconds_));
    traits_ = readTraits(*connection_, statementLimit);
    if (traits_.serverTimeout) {
        waitLimit_ = statementLimit;
    } else if (traits_.local && waitLimit) {
        boundWaits(*waitLimit);
    }
}

StoreSession::~StoreSession() = default;

bool StoreSession::ownedByThisProcess() const {
    return owner_ == getpid();
}

bool StoreSession::reportedDead() const {
    if (!connection_) {
        return true;
    }
    SQLUINTEGER dead = SQL_CD_FALSE;
    const SQLHDBC dbc = connection_->handle();
    return odbcSucceeded(SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr), SQL_HANDLE_DBC,
                         dbc) &&
           dead == SQL_CD_TRUE;
}

void StoreSession::abandon() {
    // Deliberately leaked: releasing them would talk to the server on the
    // parent's socket.
    for (auto& [text, statement] : statements_) {
        static_cast<void>(statement.release());
    }
    static_cast<void>(connection_.release());
}

void StoreSession::boundWaits(std::chrono::milliseconds left) {
    left = std::max(left, std::chrono::milliseconds(1));
    if (waitLimit_ && *waitLimit_ <= left && *waitLimit_ * 2 >= left) {
        return;
    }
    const std::string text = waitLimitStatement(traits_, left);
    if (!text.empty() && executeDirect(*connection_, text)) {
        waitLimit_ = left;
    }
}

PreparedStatement& StoreSession::statement(const std::string& text,
                                           const std::vector<ParameterType>& parameters,
                                           std::size_t resultColumns) {
    std::unique_ptr<PreparedStatement>& kept = statements_[text];
    if (!kept) {
        kept = std::make_unique<PreparedStatement>(*connection_, text, parameters, resultColumns,
                                                   traits_.serverTimeout ? 0 : statementTimeoutSeconds_);
    }
    return *kept;
}

const std::vector<ParameterType>& StoreSession::columnTypes(const std::string& table,
                                                            const std::vector<std::string>& columns) {
    auto found = columnTypes_.find(table);
    if (found != columnTypes_.end()) {
        return found->second;
    }
    OdbcStatement statement(*connection_);
    const SQLHSTMT h = statement.handle();
    // No row is read: the statement is only described.
    std::string text = selectStatement(table, columns, {}, traits_.identifierQuote) + " WHERE 1 = 0";
    checkOdbc(SQLExecDirect(h, reinterpret_cast<SQLCHAR*>(text.data()), static_cast<SQLINTEGER>(text.size())),
              SQL_HANDLE_STMT, h);
    std::vector<ParameterType> types(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
        std::array<SQLCHAR, 128> name{};
        SQLSMALLINT nameLength = 0;
        SQLSMALLINT nullable = 0;
        ParameterType& type = types[i];
        checkOdbc(SQLDescribeCol(h, static_cast<SQLUSMALLINT>(i + 1), name.data(),
                                 static_cast<SQLSMALLINT>(name.size()), &nameLength, &type.sqlType,
                                 &type.size, &type.digits, &nullable),
                  SQL_HANDLE_STMT, h);
        if (type.size == 0) {
            type.size = kTextCapacity;
        }
    }
    return columnTypes_.emplace(table, std::move(types)).first->second;
}

}  // namespace fmzt
