#include "odbc_config.h"

#include <dlfcn.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "ini_text.h"

namespace fmzt::test {
namespace {

std::string findDriver(const std::string& file) {
    if (const std::optional<std::string> path = tool::installedDriver(file)) {
        return *path;
    }
    throw std::runtime_error("ODBC driver " + file + " not found; run scripts/setup.sh");
}

void writeText(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::trunc);
    out << text;
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

}  // namespace

std::string sqliteDriverPath() {
    return findDriver(tool::kSqliteDriverFile);
}
std::string postgresDriverPath() {
    return findDriver(tool::kPostgresDriverFile);
}
std::string mariadbDriverPath() {
    return findDriver(tool::kMariaDbDriverFile);
}

void installOdbcConfig(const std::filesystem::path& dir, const OdbcConfig& config) {
    // DontDLClose keeps a driver loaded between connections: the store
    // connects again after every recorded event, and an unloaded driver
    // would take the memory it still points to out of the leak checker's
    // sight.
    writeText(dir / "odbcinst.ini", tool::odbcinstText(config.pooling, sqliteDriverPath(),
                                                       postgresDriverPath(), mariadbDriverPath()));
    std::string sources;
    for (const DataSource& s : config.sources) {
        tool::IniSection section{s.name, {{"Driver", s.driver}}};
        section.entries.insert(section.entries.end(), s.attributes.begin(), s.attributes.end());
        sources += tool::renderSection(section) + "\n";
    }
    writeText(dir / "odbc.ini", sources);
    pointDriverManagerAt(dir);
}

void pointDriverManagerAt(const std::filesystem::path& dir) {
    // Connections made by driver path rather than through a driver section
    // get their driver unloaded when they end; memory the driver still
    // points to would then show up as leaked. Pinning the drivers keeps
    // them loaded for the life of the test process.
    for (const std::string& driver : {sqliteDriverPath(), postgresDriverPath(), mariadbDriverPath()}) {
        dlopen(driver.c_str(), RTLD_NOW | RTLD_NODELETE);
    }
    std::filesystem::create_directories(dir);
    setenv("ODBCSYSINI", dir.c_str(), 1);
    setenv("ODBCINI", (dir / "odbc.ini").c_str(), 1);
}

std::vector<std::pair<std::string, std::string>> sqliteAttributes(const std::filesystem::path& file) {
    // Waits on a lock held by another connection instead of failing at once.
    return {{"Database", file.string()}, {"Timeout", "10000"}};
}

std::vector<std::pair<std::string, std::string>> postgresAttributes(int port, const std::string& database,
                                                                    bool declareFetch) {
    return {{"Servername", "127.0.0.1"},
            {"Port", std::to_string(port)},
            {"Database", database},
            {"UseDeclareFetch", declareFetch ? "1" : "0"},
            {"Fetch", "8"}};
}

std::vector<std::pair<std::string, std::string>> mariadbAttributes(int port, const std::string& database) {
    return {{"Server", "127.0.0.1"},
            {"Port", std::to_string(port)},
            {"Database", database},
            {"Option", std::to_string(tool::kMariaDbFoundRows)}};
}

}  // namespace fmzt::test
