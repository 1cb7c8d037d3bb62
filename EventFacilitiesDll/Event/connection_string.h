// The connection string of the store: "DSN=%s;UID=%s;PWD=%s;".
//
// A value is inserted as it is unless it holds ';', '{', '}', '=' or
// begins or ends with a blank: then it is written as {value} with every
// '}' doubled, ODBC's escaping, so that a password can never add or
// override an attribute. The string is never logged. Pure functions.
#pragma once

#include <string>
#include <string_view>

namespace fmzt {

std::string connectionStringValue(std::string_view value);
std::string connectionString(std::string_view dsn, std::string_view user, std::string_view password);

// The text (a driver's message about a failed connect, say) with "****"
// wherever the password stands in it: as the connection string writes it
// (in braces, '}' doubled), so escaped without the braces, or as given. An
// empty password masks nothing.
std::string maskedPassword(std::string text, std::string_view password);

}  // namespace fmzt
