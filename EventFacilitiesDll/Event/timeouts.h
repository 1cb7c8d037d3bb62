// How long the store, and the operators' commands that reach the same
// data sources, wait for a server: a server that accepts a connection and
// never answers must not hold a request (and the host's pipeline lock) or
// a command forever.
//
// Within a request the store has a budget (see EventStore::beginRequest):
// the host's thread waits for the store at most that long, whatever the
// driver does, and each wait the driver can bound is cut to what is left
// of it. The drivers' own bounds, as measured here:
// - PostgreSQL (psqlodbc on libpq): the login timeout is whole seconds and
//   libpq counts it as at least 2 s. The statement bound is the server's
//   statement_timeout, in milliseconds, which covers lock waits but which a
//   silent or frozen server never applies; nothing in the driver bounds a
//   statement sent to a server that stopped answering.
// - SQLite (sqliteodbc): a local file; the only wait is another
//   connection's lock. SQLite's busy timeout (milliseconds) is cut, but
//   the driver then waits once more by itself for the data source's
//   "Timeout" (milliseconds, read at the connect): a lock held for long
//   holds the call for the busy timeout plus that Timeout.
// - Other drivers: SQL_ATTR_QUERY_TIMEOUT in whole seconds, which some
//   ignore (MariaDB's driver 3.1 does).
// What no driver bounds, the worker of BoundedCaller does: the host stops
// waiting at the budget's end and the call runs on without it.
#pragma once

#include <sql.h>

#include <chrono>

namespace fmzt {

// Without a budget (the operators' commands, a store used outside a
// request): SQL_ATTR_LOGIN_TIMEOUT of every connection.
inline constexpr SQLULEN kLoginTimeoutSeconds = 15;
// Without a budget: the bound on every statement of the store, writes
// included: the session's statement_timeout on PostgreSQL,
// SQL_ATTR_QUERY_TIMEOUT elsewhere (see store_session.cc).
inline constexpr SQLULEN kQueryTimeoutSeconds = 15;

// A bound in milliseconds as a driver counting whole seconds takes it:
// rounded up, at least 1 (0 would mean no bound at all).
inline SQLULEN wholeSecondsAtLeastOne(std::chrono::milliseconds bound) {
    const auto seconds = (bound.count() + 999) / 1000;
    return seconds < 1 ? 1 : static_cast<SQLULEN>(seconds);
}

}  // namespace fmzt
