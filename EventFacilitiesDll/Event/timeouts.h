// How long the store, and the operators' commands that reach the same
// data sources, wait for a server: a server that accepts a connection and
// never answers must not hold a request (and the host's pipeline lock) or
// a command forever.
#pragma once

#include <sql.h>

namespace fmzt {

// SQL_ATTR_LOGIN_TIMEOUT of every connection.
inline constexpr SQLULEN kLoginTimeoutSeconds = 15;
// The bound on every statement of the store, writes included: the
// session's statement_timeout on PostgreSQL, its max_statement_time and
// innodb_lock_wait_timeout on MariaDB, SQL_ATTR_QUERY_TIMEOUT elsewhere
// (see store_session.cc).
inline constexpr SQLULEN kQueryTimeoutSeconds = 15;

}  // namespace fmzt
