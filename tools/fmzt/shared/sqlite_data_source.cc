#include "sqlite_data_source.h"

#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "infUtilities/text.h"
#include "ini_text.h"
#include "odbc_drivers.h"

namespace fmzt::tool {
namespace {

std::string readIfPresent(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void append(const std::filesystem::path& file, const std::string& existing, const std::string& text) {
    std::ofstream out(file, std::ios::app | std::ios::binary);
    if (!existing.empty()) {
        out << (existing.back() == '\n' ? "\n" : "\n\n");
    }
    out << text;
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

std::string ensureDriver(const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / "odbcinst.ini";
    const std::string existing = readIfPresent(file);
    if (findSection(parseIni(existing), kSqliteDriverSection) != nullptr) {
        return "odbcinst.ini: driver '" + std::string(kSqliteDriverSection) + "' found, kept";
    }
    const std::optional<std::string> sqlite = installedDriver(kSqliteDriverFile);
    if (!sqlite) {
        throw std::runtime_error(std::string("the SQLite ODBC driver (") + kSqliteDriverFile +
                                 ") is not installed; run scripts/setup.sh");
    }
    if (!existing.empty()) {
        append(file, existing, renderSection(driverSection(kSqliteDriverSection, *sqlite)));
        return "odbcinst.ini: driver '" + std::string(kSqliteDriverSection) + "' added to " + file.string();
    }
    // No connection pooling: the store keeps its own connection, and
    // unixODBC 2.3.11 hands a pooled connection that died with its server
    // back again and again and can crash in SQLDriverConnect while a server
    // restarts; the module runs inside a server that must not crash.
    // The PostgreSQL driver is written too when installed, for PostgreSQL
    // data sources added by hand.
    append(file, existing, odbcinstText(false, *sqlite, installedDriver(kPostgresDriverFile)));
    return "odbcinst.ini: written in " + folder.string() + " (connection pooling off)";
}

// True when odbc.ini defines the data source for this very file; throws
// when it defines the name for anything else.
bool dataSourceDefined(const std::filesystem::path& file, const std::string& name,
                       const std::filesystem::path& database) {
    const std::vector<IniSection> sections = parseIni(readIfPresent(file));
    const IniSection* found = findSection(sections, name);
    if (found == nullptr) {
        return false;
    }
    const std::string* driver = found->value("Driver");
    const std::string* path = found->value("Database");
    if (driver != nullptr && isEqualNoCase(*driver, kSqliteDriverSection) && path != nullptr &&
        *path == database.string()) {
        return true;
    }
    throw std::runtime_error(file.string() + " defines data source '" + name +
                             "' already, with Driver=" + (driver != nullptr ? *driver : std::string()) +
                             " Database=" + (path != nullptr ? *path : std::string()) +
                             "; choose another name with --dsn or remove that section");
}

std::string addDataSource(const std::filesystem::path& file, const std::string& name,
                          const std::filesystem::path& database) {
    // Timeout: milliseconds to wait for a lock held by another process
    // (the connector, or a second host process) instead of failing at once;
    // the driver waits up to twice that for one statement, which stays
    // within the 15 s bound of every statement of the module.
    // SyncPragma=NORMAL: with the write-ahead log init-db sets, a commit is
    // not synced to disk; a crashed process loses nothing, a power cut the
    // last commits.
    append(file, readIfPresent(file),
           renderSection({name,
                          {{"Driver", kSqliteDriverSection},
                           {"Database", database.string()},
                           {"Timeout", "7000"},
                           {"SyncPragma", "NORMAL"}}}));
    return "odbc.ini: data source '" + name + "' added for " + database.string();
}

}  // namespace

std::vector<std::string> defineSqliteDataSource(const std::filesystem::path& folder, const std::string& name,
                                                const std::filesystem::path& database) {
    std::filesystem::create_directories(folder);
    const std::filesystem::path absolute = std::filesystem::absolute(database).lexically_normal();
    const std::filesystem::path odbcIni = folder / "odbc.ini";
    // Checked before anything is written: a refusal leaves both files as
    // they were.
    const bool defined = dataSourceDefined(odbcIni, name, absolute);
    std::vector<std::string> done{ensureDriver(folder)};
    done.push_back(defined ? "odbc.ini: data source '" + name + "' found, kept"
                           : addDataSource(odbcIni, name, absolute));
    return done;
}

}  // namespace fmzt::tool
