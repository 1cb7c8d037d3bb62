/*
 * Builds the store's ODBC connection string from DSN, user and password, and masks the password
 * out of driver text. maskedPassword escapes the password with connectionStringValue, so the masks
 * match exactly what connectionString wrote.
 */
#include "Event/connection_string.h"

#include <algorithm>
#include <iterator>

#include "infUtilities/text.h"

namespace fmzt {

std::string connectionStringValue(std::string_view value) {
    // The empty value needs no braces and is written as nothing; "a;b" needs them for its ';', "
    // pw" for its leading blank.
    const bool needsBraces = value.find_first_of(";{}=") != std::string_view::npos ||
                             (!value.empty() && (isBlank(static_cast<unsigned char>(value.front())) ||
                                                 isBlank(static_cast<unsigned char>(value.back()))));
    if (!needsBraces) {
        return std::string(value);
    }
    std::string out = "{";
    for (const char c : value) {
        out += c;
        if (c == '}') {
            out += '}';
        }
    }
    out += '}';
    return out;
}

std::string connectionString(std::string_view dsn, std::string_view user, std::string_view password) {
    return "DSN=" + connectionStringValue(dsn) + ";UID=" + connectionStringValue(user) +
           ";PWD=" + connectionStringValue(password) + ";";
}

std::string maskedPassword(std::string text, std::string_view password) {
    if (password.empty()) {
        return text;
    }
    // In braces, escaped without them, as given: longest first, so that no
    // part of a longer form is left over. One pass, so a mask is never
    // masked again.
    const std::string escaped = connectionStringValue(password);
    // escaped is never empty here, since the password is not. For "p}w", escaped is "{p}}w}" and
    // inner is "p}}w".
    const std::string inner = escaped.front() == '{' ? escaped.substr(1, escaped.size() - 2) : escaped;
    const std::string_view forms[] = {escaped, inner, password};
    std::string shown;
    // At each position the first form that matches is replaced whole, otherwise one character is
    // copied: with password "p}w", "PWD={p}}w};" becomes "PWD=****;".
    for (std::size_t at = 0; at < text.size();) {
        const auto* form = std::find_if(std::begin(forms), std::end(forms), [&](std::string_view f) {
            return std::string_view(text).substr(at).starts_with(f);
        });
        if (form != std::end(forms)) {
            shown += "****";
            at += form->size();
        } else {
            shown += text[at++];
        }
    }
    return shown;
}

}  // namespace fmzt
