#include "data_source_value.h"

#include <odbcinst.h>

#include <array>

namespace fmzt::tool {

std::optional<std::string> dataSourceValue(const std::string& dsn, const std::string& key) {
    // A default no ini value can hold tells "no such key" from an empty one.
    constexpr const char* kAbsent = "\n";
    std::array<char, 1024> value{};
    SQLGetPrivateProfileString(dsn.c_str(), key.c_str(), kAbsent, value.data(),
                               static_cast<int>(value.size()), "odbc.ini");
    if (std::string(value.data()) == kAbsent) {
        return std::nullopt;
    }
    return std::string(value.data());
}

}  // namespace fmzt::tool
