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
#include "infUtilities/text.h"
#include "install_paths.h"
#include "schema_script.h"
#include "sql_connection.h"
#include "sqlite_data_source.h"

namespace fmzt::tool {
namespace {

constexpr const char* kDefaultDataSource = "fmzt_events";
constexpr const char* kPasswordVariable = "FMZT_DB_PASSWORD";

struct InitDbOptions {
    std::string dataSource = kDefaultDataSource;
    std::string user;
    std::optional<std::string> passwordFile;
    std::optional<std::string> sqliteFile;
    std::optional<std::string> odbcDir;
};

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
    // SQLite matches column names without regard to case, quoted or not;
    // PostgreSQL matches quoted names exactly, and the module quotes them.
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

constexpr Dialect kDialects[] = {
    // Write-ahead logging: a commit appends to the log instead of
    // rewriting the database through a rollback journal, and readers (the
    // connector) go on reading while a host writes. With the data source's
    // SyncPragma=NORMAL no committed event is lost when a host process
    // crashes; a power cut can lose the last commits (docs/operator-guide.md).
    {"SQLite", "sqlite.sql", true, sqliteIndexQuery, "PRAGMA journal_mode=WAL"},
    {"PostgreSQL", "postgresql.sql", false, postgresIndexQuery, nullptr},
};

const Dialect& dialectOf(const std::string& dbmsName, const std::string& dataSource) {
    for (const Dialect& dialect : kDialects) {
        if (dbmsName == dialect.dbmsName) {
            return dialect;
        }
    }
    throw std::runtime_error("data source '" + dataSource + "' is a " + dbmsName +
                             " database; init-db knows SQLite and PostgreSQL");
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
    if (options.sqliteFile && odbcDir.empty()) {
        throw std::runtime_error(
            "--sqlite writes odbc.ini: name its folder with --odbc-dir DIR or set ODBCSYSINI");
    }
    // Set before the first ODBC call: the driver manager reads them once. A
    // data source just written must be the one connected to, not one of the
    // same name in another odbc.ini that ODBCINI names.
    if (options.odbcDir || options.sqliteFile) {
        setenv("ODBCSYSINI", odbcDir.c_str(), 1);
        setenv("ODBCINI", (std::filesystem::path(odbcDir) / "odbc.ini").c_str(), 1);
    }
    if (options.sqliteFile) {
        const std::filesystem::path parent = std::filesystem::absolute(*options.sqliteFile).parent_path();
        if (!std::filesystem::is_directory(parent)) {
            throw std::runtime_error("the folder " + parent.string() + " of " + *options.sqliteFile +
                                     " does not exist");
        }
        for (const std::string& line :
             defineSqliteDataSource(odbcDir, options.dataSource, *options.sqliteFile)) {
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
