#include "odbc_drivers.h"

#include <filesystem>

namespace fmzt::tool {

std::optional<std::string> installedDriver(const std::string& file) {
    for (const char* dir : {"/usr/lib/x86_64-linux-gnu/odbc", "/usr/lib/aarch64-linux-gnu/odbc",
                            "/usr/lib/odbc", "/usr/local/lib/odbc"}) {
        const std::filesystem::path candidate = std::filesystem::path(dir) / file;
        if (std::filesystem::exists(candidate)) {
            return candidate.string();
        }
    }
    return std::nullopt;
}

IniSection driverSection(const char* name, const std::string& library) {
    // CPTimeout: seconds an unused pooled connection stays open.
    // DontDLClose: the driver stays loaded once a connection has loaded it,
    // instead of being loaded again for every connection.
    return {name, {{"Driver", library}, {"CPTimeout", "120"}, {"DontDLClose", "1"}}};
}

std::string odbcinstText(bool pooling, const std::string& sqliteLibrary,
                         const std::optional<std::string>& postgresLibrary) {
    std::string text = renderSection({"ODBC", {{"Pooling", pooling ? "Yes" : "No"}}}) + "\n" +
                       renderSection(driverSection(kSqliteDriverSection, sqliteLibrary));
    if (postgresLibrary) {
        text += "\n" + renderSection(driverSection(kPostgresDriverSection, *postgresLibrary));
    }
    return text;
}

}  // namespace fmzt::tool
