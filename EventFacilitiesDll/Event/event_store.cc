#include "Event/event_store.h"

#include <sqlext.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "Event/connection_string.h"
#include "Event/database_error.h"
#include "Event/event_id_recordset.h"
#include "Event/event_recordset.h"
#include "Event/odbc_call.h"
#include "Event/odbc_handles.h"
#include "Event/recordset.h"
#include "Event/store_log.h"
#include "Event/timeouts.h"
#include "infUtilities/text.h"

namespace fmzt {
namespace {

// An operation that lost a race with another writer starts over from its
// query this many times in all before it fails: enough for several
// processes recording at once, bounded so a request never hangs.
constexpr int kMaxAttempts = 16;
constexpr const char* kNotOpenText = "Database in not Open";

// The process's one ODBC environment, shared by the connections that hold
// it and released with the last of them.
std::shared_ptr<OdbcEnvironment> acquireEnvironment() {
    static std::mutex mutex;
    static std::weak_ptr<OdbcEnvironment> shared;
    std::lock_guard<std::mutex> lock(mutex);
    std::shared_ptr<OdbcEnvironment> environment = shared.lock();
    if (!environment) {
        environment = std::make_shared<OdbcEnvironment>();
        shared = environment;
    }
    return environment;
}

std::string infoText(SQLHDBC connection, SQLUSMALLINT type) {
    std::array<SQLCHAR, 16> value{};
    SQLSMALLINT length = 0;
    if (!odbcSucceeded(
            SQLGetInfo(connection, type, value.data(), static_cast<SQLSMALLINT>(value.size()), &length),
            SQL_HANDLE_DBC, connection)) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(value.data()));
}

SQLUINTEGER infoBits(SQLHDBC connection, SQLUSMALLINT type) {
    SQLUINTEGER value = 0;
    return odbcSucceeded(SQLGetInfo(connection, type, &value, 0, nullptr), SQL_HANDLE_DBC, connection) ? value
                                                                                                       : 0;
}

SQLUSMALLINT infoNumber(SQLHDBC connection, SQLUSMALLINT type) {
    SQLUSMALLINT value = 0;
    checkOdbc(SQLGetInfo(connection, type, &value, 0, nullptr), SQL_HANDLE_DBC, connection);
    return value;
}

// Step 6 and 7 of connecting: what the statements need to know.
DataSourceTraits readTraits(const OdbcConnection& connection) {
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
    const SQLUINTEGER positioned = infoBits(dbc, SQL_POSITIONED_STATEMENTS);
    traits.positionedUpdates =
        (positioned & SQL_PS_POSITIONED_UPDATE) != 0 && (positioned & SQL_PS_POSITIONED_DELETE) != 0;
    traits.scrollConcurrency = infoBits(dbc, SQL_SCROLL_CONCURRENCY);
    return traits;
}

void pauseBeforeAttempt(int attempt) {
    // Processes that collided would collide again at once; a short random
    // pause, growing with the attempts, lets one of them through.
    static std::minstd_rand random(
        static_cast<unsigned>(getpid()) ^
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::uniform_int_distribution<int> millis(0, 8 * attempt);
    std::this_thread::sleep_for(std::chrono::milliseconds(millis(random)));
}

// The successor of a stored identifier, in 32-bit arithmetic ("%d").
std::string successorOf(std::string_view eventId) {
    const auto n = static_cast<uint32_t>(decimalValue(eventId));
    return std::to_string(static_cast<int32_t>(n + 1U));
}

}  // namespace

struct EventStore::Impl {
    std::string dsn;
    std::string user;
    std::string password;
    std::string table;
    std::shared_ptr<OdbcEnvironment> environment;
    std::optional<OdbcConnection> connection;
    DataSourceTraits traits;

    // Runs operation, starting it over after a WriteConflict up to
    // kMaxAttempts times in all; logs a failure and answers false.
    //
    // A failed operation closes the connection, so that the next request
    // connects afresh: a dead connection (also one the driver manager's
    // pool handed back) is never reused, and what connecting read of the
    // data source (read-only, quote character, positioned updates) is read
    // again instead of failing every later event of the process.
    template <typename Operation>
    bool run(Operation operation) {
        for (int attempt = 1;; ++attempt) {
            try {
                operation();
                return true;
            } catch (const WriteConflict& conflict) {
                if (attempt < kMaxAttempts) {
                    pauseBeforeAttempt(attempt);
                    continue;
                }
                logStoreText(__LINE__, conflict.what());
            } catch (const std::exception& error) {
                logStoreText(__LINE__, error.what());
            }
            connection.reset();
            return false;
        }
    }
};

EventStore& EventStore::instance() {
    static EventStore store;
    return store;
}

EventStore::EventStore() : impl_(std::make_unique<Impl>()) {}

EventStore::~EventStore() {
    // The connection goes before the environment it was made from.
    impl_->connection.reset();
    impl_->environment.reset();
}

bool EventStore::replaceSettings(std::string_view dsn, std::string_view user, std::string_view password,
                                 std::string_view table) {
    impl_->dsn = dsn;
    impl_->user = user;
    impl_->password = password;
    impl_->table = table;
    return true;
}

bool EventStore::connect() {
    Impl& s = *impl_;
    // The string is built with escaping and without a length limit: nothing
    // is cut, so a long password is passed whole. It is never logged.
    const std::string text = connectionString(s.dsn, s.user, s.password);
    if (s.connection) {
        return true;
    }
    try {
        if (!s.environment) {
            s.environment = acquireEnvironment();
        }
        s.connection.emplace(*s.environment);
        const SQLHDBC dbc = s.connection->handle();
        // Both are wishes: a driver that refuses them is still used.
        SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(kLoginTimeoutSeconds), 0);
        SQLSetConnectAttr(dbc, SQL_ATTR_ODBC_CURSORS, reinterpret_cast<SQLPOINTER>(SQL_CUR_USE_ODBC), 0);
        s.connection->driverConnect(text);
        s.traits = readTraits(*s.connection);
        return true;
    } catch (const std::exception& error) {
        s.connection.reset();
        s.environment.reset();
        logStoreText(__LINE__, error.what());
        return false;
    }
}

bool EventStore::setTable(std::string_view table) {
    impl_->table = table;
    return true;
}

bool EventStore::nextEventId(std::string& eventId) {
    Impl& s = *impl_;
    if (!s.connection) {
        logStoreText(__LINE__, kNotOpenText);
        return false;
    }
    return s.run([&] {
        EventIdRecordSet ids(*s.connection, s.traits, s.table);
        if (!ids.open()) {
            // Answering success here would hand the caller's previous
            // identifier out a second time.
            throw DatabaseError(std::string(s.table) + " holds no row: no event identifier to hand out");
        }
        ids.fetchFirst();
        const std::string current = ids.currentEventId();
        ids.storeCurrentEventId(successorOf(current));
        eventId = current;
    });
}

bool EventStore::sendEvent(std::string_view eventId, std::string_view objName, std::string_view objKey,
                           std::string_view objVerb, std::string_view priority, std::string_view comment) {
    Impl& s = *impl_;
    if (!s.connection) {
        logStoreText(__LINE__, kNotOpenText);
        return false;
    }
    return s.run([&] {
        {
            EventRecordSet lookup(*s.connection, s.traits, s.table);
            if (lookup.openPendingDuplicate(objName, objKey, objVerb)) {
                if (decimalValue(priority) < decimalValue(lookup.priority())) {
                    lookup.storePriority(priority);
                }
                return;
            }
        }
        EventRecordSet events(*s.connection, s.traits, s.table);
        events.openAll();
        events.insertPending({std::string(eventId), std::string(objName), std::string(objKey),
                              std::string(objVerb), std::string(priority), localTimeNow(),
                              std::string(comment)});
    });
}

bool EventStore::close() {
    impl_->connection.reset();
    return true;
}

bool EventStore::isOpen() const {
    return impl_->connection.has_value();
}

}  // namespace fmzt
