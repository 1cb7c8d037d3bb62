#include "data_source_definition.h"

#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "infUtilities/text.h"
#include "ini_text.h"
#include "odbc_drivers.h"

namespace fmzt::tool {
namespace {

// The files are read and appended to here rather than through unixODBC's
// installer library (SQLGetPrivateProfileString, SQLWritePrivateProfileString):
// its writer rewrites the whole file and drops the operator's comment lines,
// and its reader keeps a file by name and modification time, so a read
// before the append, in the same second, would hide the new section from
// the connection that follows.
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

std::string ensureDriver(const std::filesystem::path& folder, const DataSourceDefinition& definition) {
    const std::filesystem::path file = folder / "odbcinst.ini";
    const std::string existing = readIfPresent(file);
    const std::string section = definition.driverSection;
    if (findSection(parseIni(existing), section) != nullptr) {
        return "odbcinst.ini: driver '" + section + "' found, kept";
    }
    const std::optional<std::string> library = installedDriver(definition.driverFile);
    if (!library) {
        throw std::runtime_error(std::string("the ODBC driver ") + definition.driverFile + " (" +
                                 definition.driverPackage + ") is not installed; run scripts/setup.sh");
    }
    if (!existing.empty()) {
        append(file, existing, renderSection(driverSection(definition.driverSection, *library)));
        return "odbcinst.ini: driver '" + section + "' added to " + file.string();
    }
    // No connection pooling: the store keeps its own connection, and
    // unixODBC 2.3.11 hands a pooled connection that died with its server
    // back again and again and can crash in SQLDriverConnect while a server
    // restarts; the module runs inside a server that must not crash.
    // Every driver of ours that is installed is written, for data sources
    // added by hand.
    append(file, existing,
           odbcinstText(false, installedDriver(kSqliteDriverFile), installedDriver(kPostgresDriverFile),
                        installedDriver(kMariaDbDriverFile)));
    return "odbcinst.ini: written in " + folder.string() + " (connection pooling off)";
}

std::string describe(const IniSection& section, std::size_t entries) {
    std::string out;
    for (std::size_t i = 0; i < entries && i < section.entries.size(); ++i) {
        out += " " + section.entries[i].first + "=" + section.entries[i].second;
    }
    return out;
}

// True when odbc.ini defines the data source for this very database;
// throws when it defines the name for anything else.
bool dataSourceDefined(const std::filesystem::path& file, const DataSourceDefinition& definition) {
    const std::vector<IniSection> sections = parseIni(readIfPresent(file));
    const IniSection* found = findSection(sections, definition.name);
    if (found == nullptr) {
        return false;
    }
    IniSection wanted{definition.name, {{"Driver", definition.driverSection}}};
    wanted.entries.insert(wanted.entries.end(), definition.entries.begin(), definition.entries.end());
    IniSection there{definition.name, {}};
    bool same = true;
    for (std::size_t i = 0; i <= definition.identifying; ++i) {
        const auto& [key, value] = wanted.entries[i];
        const std::string* have = found->value(key);
        there.entries.emplace_back(key, have != nullptr ? *have : std::string());
        same = same && have != nullptr && (i == 0 ? isEqualNoCase(*have, value) : *have == value);
    }
    if (same) {
        return true;
    }
    throw std::runtime_error(file.string() + " defines data source '" + definition.name + "' already, with" +
                             describe(there, there.entries.size()) +
                             "; choose another name with --dsn or remove that section");
}

}  // namespace

DataSourceDefinition sqliteDataSource(const std::string& name, const std::filesystem::path& database) {
    // Timeout: milliseconds to wait for a lock held by another process
    // (the connector, or a second host process) instead of failing at once;
    // the driver waits up to twice that for one statement, which stays
    // within the 15 s bound of every statement of the module.
    // SyncPragma=NORMAL: with the write-ahead log init-db sets, a commit is
    // not synced to disk; a crashed process loses nothing, a power cut the
    // last commits.
    return {name,
            kSqliteDriverSection,
            kSqliteDriverFile,
            "libsqliteodbc",
            {{"Database", std::filesystem::absolute(database).lexically_normal().string()},
             {"Timeout", "7000"},
             {"SyncPragma", "NORMAL"}},
            1};
}

DataSourceDefinition mariadbDataSource(const std::string& name, const std::string& host, int port,
                                       const std::string& database) {
    return {name,
            kMariaDbDriverSection,
            kMariaDbDriverFile,
            "odbc-mariadb",
            {{"Server", host},
             {"Port", std::to_string(port)},
             {"Database", database},
             {"Option", std::to_string(kMariaDbFoundRows)}},
            3};
}

std::vector<std::string> defineDataSource(const std::filesystem::path& folder,
                                          const DataSourceDefinition& definition) {
    std::filesystem::create_directories(folder);
    const std::filesystem::path odbcIni = folder / "odbc.ini";
    // Checked before anything is written: a refusal leaves both files as
    // they were.
    const bool defined = dataSourceDefined(odbcIni, definition);
    std::vector<std::string> done{ensureDriver(folder, definition)};
    if (defined) {
        done.push_back("odbc.ini: data source '" + definition.name + "' found, kept");
        return done;
    }
    IniSection section{definition.name, {{"Driver", definition.driverSection}}};
    section.entries.insert(section.entries.end(), definition.entries.begin(), definition.entries.end());
    append(odbcIni, readIfPresent(odbcIni), renderSection(section));
    done.push_back("odbc.ini: data source '" + definition.name +
                   "' added:" + describe(section, definition.identifying + 1));
    return done;
}

}  // namespace fmzt::tool
