// The one place where the result of an ODBC call is judged.
//
// checkOdbc is called right after every ODBC call whose result matters
// (the next call on the handle clears its diagnostics). SQL_SUCCESS,
// SQL_SUCCESS_WITH_INFO, SQL_NO_DATA and SQL_NEED_DATA are handed back;
// SQL_ERROR and SQL_INVALID_HANDLE raise a DatabaseError whose text is the
// diagnostic text of the handle's records. Thread-safe.
#pragma once

#include <sql.h>

#include <string>
#include <string_view>

namespace fmzt {

SQLRETURN checkOdbc(SQLRETURN result, SQLSMALLINT handleType, SQLHANDLE handle);

// As checkOdbc, for calls whose failure the caller tolerates: false
// instead of an exception.
bool odbcSucceeded(SQLRETURN result, SQLSMALLINT handleType, SQLHANDLE handle);

// A message text without its leading bracketed components ("[vendor]"),
// each removed together with one blank behind it.
std::string withoutBracketedPrefixes(std::string_view message);

}  // namespace fmzt
