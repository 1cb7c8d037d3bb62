#include "Event/connection_string.h"

#include "infUtilities/text.h"

namespace fmzt {

std::string connectionStringValue(std::string_view value) {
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

}  // namespace fmzt
