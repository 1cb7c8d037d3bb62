// fmzt init-db: creates the event tables of the module in a data source,
// from the schema file shipped for its database, and never drops or
// empties anything that is there already.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "FmEvent/connector_settings.h"
#include "commands.h"
#include "data_source_definition.h"
#include "data_source_value.h"
#include "infUtilities/text.h"
#include "install_paths.h"
#include "odbc_drivers.h"
#include "schema_script.h"
#include "sql_connection.h"

namespace fmzt::tool {
namespace {

constexpr const char* kDefaultDataSource = "fmzt_events";
constexpr const char* kPasswordVariable = "FMZT_DB_PASSWORD";

struct InitDbOptions {
    std::string dataSource = kDefaultDataSource;
    std::string user;
    std::optional<std::string> passwordFile;
    std::optional<std::string> sqliteFile;
    std::optional<std::string> mariadb;  // HOST[:PORT]/DATABASE
    std::optional<std::string> odbcDir;
};

constexpr int kMariaDbDefaultPort = 3306;

struct MariaDbAddress {
    std::string host;
    int port = kMariaDbDefaultPort;
    std::string database;
};

// HOST[:PORT]/DATABASE, each part of the characters a host name or an
// unquoted MariaDB name is made of: nothing that could end a line of
// odbc.ini or start another entry there.
std::optional<MariaDbAddress> parseMariaDbAddress(const std::string& text) {
    const auto madeOf = [](const std::string& part, const char* others) {
        return !part.empty() && part.find_first_not_of(
                                    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                    "0123456789" +
                                    std::string(others)) == std::string::npos;
    };
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos) {
        return std::nullopt;
    }
    MariaDbAddress address;
    address.database = text.substr(slash + 1);
    address.host = text.substr(0, slash);
    const std::size_t colon = address.host.find(':');
    if (colon != std::string::npos) {
        const std::string port = address.host.substr(colon + 1);
        address.host.resize(colon);
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(port) < 1 || std::stoi(port) > 65535) {
            return std::nullopt;
        }
        address.port = std::stoi(port);
    }
    if (!madeOf(address.host, ".-") || !madeOf(address.database, "_$")) {
        return std::nullopt;
    }
    return address;
}

std::string readFileText(const std::string& path, const char* what) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read the " + std::string(what) + " " + path);
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string password(const InitDbOptions& options) {
    if (options.passwordFile) {
        std::string text = readFileText(*options.passwordFile, "password file");
        text = text.substr(0, text.find('\n'));
        if (!text.empty() && text.back() == '\r') {
            text.pop_back();
        }
        return text;
    }
    const char* fromEnvironment = std::getenv(kPasswordVariable);
    return fromEnvironment != nullptr ? fromEnvironment : "";
}

// What tells the databases apart where the schema files alone cannot.
struct Dialect {
    const char* dbmsName;  // SQL_DBMS_NAME
    const char* schemaFile;
    // SQLite and MariaDB match column names without regard to case, quoted
    // or not; PostgreSQL matches quoted names exactly, and the module
    // quotes them.
    bool columnNamesIgnoreCase;
    std::string (*indexQuery)(const std::string& indexLiteral);
    // Run last, every time: a setting the database keeps in itself.
    const char* databaseSetting;
};

std::string sqliteIndexQuery(const std::string& indexLiteral) {
    return "SELECT name FROM sqlite_master WHERE type = 'index' AND lower(name) = lower(" + indexLiteral +
           ")";
}

std::string postgresIndexQuery(const std::string& indexLiteral) {
    // Unquoted names were folded to lower case when the index was made.
    return "SELECT indexname FROM pg_indexes WHERE schemaname = ANY (current_schemas(false)) AND indexname = "
           "lower(" +
           indexLiteral + ")";
}

std::string mariadbIndexQuery(const std::string& indexLiteral) {
    return "SELECT DISTINCT INDEX_NAME FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() "
           "AND "
           "INDEX_NAME = " +
           indexLiteral;
}

constexpr Dialect kDialects[] = {
    // Write-ahead logging: a commit appends to the log instead of
    // rewriting the database through a rollback journal, and readers (the
    // connector) go on reading while a host writes. With the data source's
    // SyncPragma=NORMAL no committed event is lost when a host process
    // crashes; a power cut can lose the last commits (docs/operator-guide.md).
    {"SQLite", "sqlite.sql", true, sqliteIndexQuery, "PRAGMA journal_mode=WAL"},
    {"PostgreSQL", "postgresql.sql", false, postgresIndexQuery, nullptr},
    {"MariaDB", "mariadb.sql", true, mariadbIndexQuery, nullptr},
};

const Dialect& dialectOf(const std::string& dbmsName, const std::string& dataSource) {
    for (const Dialect& dialect : kDialects) {
        if (dbmsName == dialect.dbmsName) {
            return dialect;
        }
    }
    throw std::runtime_error("data source '" + dataSource + "' is a " + dbmsName +
                             " database; init-db knows SQLite, PostgreSQL and MariaDB");
}

std::string sqlLiteral(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        out += c == '\'' ? std::string("''") : std::string(1, c);
    }
    return out + "'";
}

// The columns of the table as the data source describes them, or nothing
// when the table cannot be read (it is then taken as missing: creating it
// reports the real trouble if there is one).
std::optional<std::vector<std::string>> existingColumns(SqlConnection& db, const std::string& table) {
    try {
        // The table name unquoted, as the module writes it.
        return db.query("SELECT * FROM " + table + " WHERE 1 = 0").columns;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<std::string> missingColumns(const std::vector<std::string>& wanted,
                                        const std::vector<std::string>& found, bool ignoreCase) {
    std::vector<std::string> missing;
    for (const std::string& column : wanted) {
        bool present = false;
        for (const std::string& name : found) {
            present = present || (ignoreCase ? isEqualNoCase(name, column) : name == column);
        }
        if (!present) {
            missing.push_back(column);
        }
    }
    return missing;
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) {
        out += (out.empty() ? "" : ", ") + item;
    }
    return out;
}

// Tables that exist already must have every column of the schema; nothing
// is made before all of them have been looked at.
bool tablesUsable(SqlConnection& db, const Dialect& dialect, const std::vector<SchemaStatement>& schema,
                  const std::string& dataSource) {
    bool usable = true;
    for (const SchemaStatement& statement : schema) {
        if (statement.kind != SchemaStatement::Kind::CreateTable) {
            continue;
        }
        const auto found = existingColumns(db, statement.table);
        if (!found) {
            continue;
        }
        const std::vector<std::string> missing =
            missingColumns(statement.columns, *found, dialect.columnNamesIgnoreCase);
        if (!missing.empty()) {
            std::cerr << "fmzt init-db: " << statement.table << " exists in data source '" << dataSource
                      << "' without the column" << (missing.size() > 1 ? "s " : " ") << joined(missing)
                      << "; the module cannot use it. No table was changed: rename or mend this one and "
                         "run init-db again.\n";
            usable = false;
        }
    }
    return usable;
}

void runSchema(SqlConnection& db, const Dialect& dialect, const std::vector<SchemaStatement>& schema) {
    const auto run = [&db](const SchemaStatement& statement, const std::string& done) {
        try {
            db.execute(statement.text);
        } catch (const std::exception& error) {
            throw std::runtime_error("cannot make " + statement.name + ": " + error.what());
        }
        std::cout << done << "\n";
    };
    for (const SchemaStatement& statement : schema) {
        switch (statement.kind) {
            case SchemaStatement::Kind::CreateTable:
                if (existingColumns(db, statement.table)) {
                    std::cout << statement.table << " exists, kept\n";
                } else {
                    run(statement, statement.table + " created");
                }
                break;
            case SchemaStatement::Kind::CreateIndex:
                if (!db.query(dialect.indexQuery(sqlLiteral(statement.name))).rows.empty()) {
                    std::cout << "index " << statement.name << " exists, kept\n";
                    break;
                }
                // The module works without its indexes, only slower or, without
                // the unique one, with a second pending row now and then when two
                // hosts record the same object at once: a table that cannot take
                // one (it holds such rows already) is reported, not refused.
                try {
                    run(statement, "index " + statement.name + " created");
                } catch (const std::exception& error) {
                    std::cerr << "fmzt init-db: warning: " << statement.table << " has no index "
                              << statement.name << ": " << error.what() << "\n";
                }
                break;
            case SchemaStatement::Kind::Insert: {
                // The counter row goes into an empty table only: a table that
                // holds rows already is in use, and its counter counts.
                const SqlResult count = db.query("SELECT COUNT(*) FROM " + statement.table);
                const std::string rows = count.rows.at(0).at(0).value_or("0");
                if (rows != "0") {
                    std::cout << statement.table << " holds " << rows << (rows == "1" ? " row" : " rows")
                              << ", kept\n";
                } else {
                    run(statement, statement.table + ": first row inserted");
                }
                break;
            }
        }
    }
}

// The module checks that each of its updates met exactly one row; a
// MariaDB data source counts the rows an update met only with the driver's
// found-rows flag in "Option", else only the rows whose values it changed.
void warnWithoutFoundRows(const std::string& dataSource) {
    const std::optional<std::string> option = dataSourceValue(dataSource, "Option");
    const unsigned long flags = option ? std::strtoul(option->c_str(), nullptr, 10) : 0;
    if ((flags & kMariaDbFoundRows) == 0) {
        std::cerr << "fmzt init-db: warning: data source '" << dataSource
                  << "' has no Option=" << kMariaDbFoundRows
                  << " in odbc.ini: MariaDB then counts an update that writes the values a "
                  << "row holds already as no row, and the module takes that row for one another writer "
                     "changed. Add Option="
                  << kMariaDbFoundRows << " (or that flag to its Option) to the data source.\n";
    }
}

// What zenTavo.cnf needs to use the data source, the spool included: the
// file where events wait while the database cannot take them.
void printConfigLines(const InitDbOptions& options) {
    std::cout << "in zenTavo.cnf:\n"
              << "  " << kDsnKey << " = " << options.dataSource << "\n"
              << "  " << kUserKey << " = " << options.user << "\n"
              << "  " << kPasswordKey << " = (the password, never shown here)\n"
              << "  " << kSpoolKey << " = (optional: a file, else \"<log file>" << kSpoolSuffix << "\"; "
              << kSpoolOff << " for none)\n";
}

int initDb(const InitDbOptions& options) {
    const char* sysIni = std::getenv("ODBCSYSINI");
    const std::string odbcDir = options.odbcDir.value_or(sysIni != nullptr ? sysIni : "");
    const char* defining = options.sqliteFile ? "--sqlite" : options.mariadb ? "--mariadb" : nullptr;
    if (defining != nullptr && odbcDir.empty()) {
        throw std::runtime_error(std::string(defining) +
                                 " writes odbc.ini: name its folder with --odbc-dir DIR or set ODBCSYSINI");
    }
    // Set before the first ODBC call: the driver manager reads them once. A
    // data source just written must be the one connected to, not one of the
    // same name in another odbc.ini that ODBCINI names.
    if (options.odbcDir || defining != nullptr) {
        setenv("ODBCSYSINI", odbcDir.c_str(), 1);
        setenv("ODBCINI", (std::filesystem::path(odbcDir) / "odbc.ini").c_str(), 1);
    }
    std::optional<DataSourceDefinition> definition;
    if (options.sqliteFile) {
        const std::filesystem::path parent = std::filesystem::absolute(*options.sqliteFile).parent_path();
        if (!std::filesystem::is_directory(parent)) {
            throw std::runtime_error("the folder " + parent.string() + " of " + *options.sqliteFile +
                                     " does not exist");
        }
        definition = sqliteDataSource(options.dataSource, *options.sqliteFile);
    } else if (options.mariadb) {
        const MariaDbAddress address = *parseMariaDbAddress(*options.mariadb);
        definition = mariadbDataSource(options.dataSource, address.host, address.port, address.database);
    }
    if (definition) {
        for (const std::string& line : defineDataSource(odbcDir, *definition)) {
            std::cout << line << "\n";
        }
    }

    SqlConnection db(options.dataSource, options.user, password(options));
    const Dialect& dialect = dialectOf(db.dbmsName(), options.dataSource);
    const std::string schemaFile = (schemaDirectory() / dialect.schemaFile).string();
    std::vector<SchemaStatement> schema;
    try {
        schema = parseSchema(readFileText(schemaFile, "schema file"));
    } catch (const std::exception& error) {
        throw std::runtime_error(schemaFile + ": " + error.what());
    }
    std::cout << "data source '" << options.dataSource << "': " << dialect.dbmsName << ", schema "
              << schemaFile << "\n";

    if (std::string(dialect.dbmsName) == "MariaDB") {
        warnWithoutFoundRows(options.dataSource);
    }
    if (!tablesUsable(db, dialect, schema, options.dataSource)) {
        return 1;
    }
    runSchema(db, dialect, schema);
    if (dialect.databaseSetting != nullptr) {
        const SqlResult setting = db.query(dialect.databaseSetting);
        std::cout << dialect.databaseSetting << ": "
                  << (setting.rows.empty() ? std::string() : setting.rows[0].at(0).value_or("")) << "\n";
    }
    std::cout << "the event tables are ready in data source '" << options.dataSource << "'\n";
    printConfigLines(options);
    return 0;
}

int initDbOrSay(const InitDbOptions& options) {
    try {
        return initDb(options);
    } catch (const std::exception& error) {
        std::cerr << "fmzt init-db: " << error.what() << "\n";
        return 1;
    }
}

}  // namespace

void addInitDbCommand(CLI::App& fmzt, int& status) {
    auto options = std::make_shared<InitDbOptions>();
    CLI::App* command = fmzt.add_subcommand("init-db", "Create the event tables in a data source.");
    // An empty name would have the driver manager write the connection
    // string, password included, into a file of that empty name.
    command->add_option("--dsn", options->dataSource, "the data source")
        ->type_name("NAME")
        ->capture_default_str()
        ->check([](const std::string& name) {
            return name.empty() ? std::string("needs a data source name, not an empty one") : std::string();
        });
    command->add_option("--user", options->user, "the database user (default none)")->type_name("USER");
    command
        ->add_option("--password-file", options->passwordFile,
                     std::string("the password is the file's first line; without it, ") + kPasswordVariable +
                         " holds it, else there is none")
        ->type_name("FILE");
    command
        ->add_option("--sqlite", options->sqliteFile,
                     "define the data source first as this SQLite database (made when missing) in "
                     "DIR/odbc.ini, and its driver in DIR/odbcinst.ini when missing")
        ->type_name("FILE");
    CLI::Option* mariadb =
        command
            ->add_option(
                "--mariadb", options->mariadb,
                "define the data source first as this database on a MariaDB server (port " +
                    std::to_string(kMariaDbDefaultPort) +
                    " unless given) in DIR/odbc.ini, and its driver in DIR/odbcinst.ini when missing")
            ->type_name("HOST[:PORT]/DATABASE")
            ->check([](const std::string& text) {
                return parseMariaDbAddress(text)
                           ? std::string()
                           : std::string(
                                 "needs HOST[:PORT]/DATABASE: a host name, a port from 1 to 65535, "
                                 "a database name of letters, digits, _ and $");
            });
    mariadb->excludes("--sqlite");
    command
        ->add_option("--odbc-dir", options->odbcDir,
                     "the folder of odbc.ini and odbcinst.ini (default: $ODBCSYSINI)")
        ->type_name("DIR");
    command->footer(
        "Creates TAVO_EVENTS (with its index) and TAVO_CURRENT_EVENT_ID (with its one\n"
        "row) from the schema shipped for the data source's database. What is there\n"
        "already is kept: nothing is dropped or emptied, so running it again is safe.\n"
        "Exit status 0 when the tables are ready, 1 on failure, 2 on wrong usage.");
    command->callback([options, &status] { status = initDbOrSay(*options); });
}

}  // namespace fmzt::tool
