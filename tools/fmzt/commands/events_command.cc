// fmzt events: a quick look at the rows of TAVO_EVENTS, through the data
// source that zenTavo.cnf names, without a SQL client.
#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>

#include "Event/statement_text.h"
#include "FmEvent/connector_settings.h"
#include "aligned_columns.h"
#include "commands.h"
#include "infUtilities/table.h"
#include "infUtilities/text_file.h"
#include "pcm.h"
#include "sql_connection.h"

namespace fmzt::tool {
namespace {

constexpr const char* kConfigFileName = "zenTavo.cnf";
constexpr int kDefaultLimit = 20;
constexpr int kMaxLimit = 1000000;

struct EventsOptions {
    std::optional<std::string> configDir;
    int limit = kDefaultLimit;
};

struct DatabaseLogin {
    std::string dataSource;
    std::string user;
    std::string password;
};

// The zenTavo.cnf that the module would read. Its search logs why it found
// nothing; here the command says that itself, so the host's log is
// silenced first.
std::string configFile(const std::optional<std::string>& configDir) {
    if (configDir) {
        return *configDir + "/" + kConfigFileName;
    }
    pin_err_set_level(PIN_ERR_LEVEL_NONE);
    return findConnectorSettingsFile().value_or(kConfigFileName);
}

// The login the module would use, read with the module's own file reader,
// table parser and key lookup (keys whole and case-sensitive, first line
// counts), and refused where the module refuses it.
DatabaseLogin readLogin(const std::string& file) {
    const TextFile text = readTextFile(file);
    if (!text.read()) {
        throw std::runtime_error("cannot read " + file + ": " + text.reason);
    }
    TextTable table;
    parseTable(table, text.contents, kKeyValueSeparator);
    if (const std::string problem = loginProblem(table, file); !problem.empty()) {
        throw std::runtime_error(problem);
    }
    const auto valueOf = [&](const char* key) {
        const std::string* value = findValue(table, key, 0, 1);
        if (value == nullptr) {
            throw std::runtime_error(file + " has no line \"" + key + " = ...\"");
        }
        return *value;
    };
    return {valueOf(kDsnKey), valueOf(kUserKey), valueOf(kPasswordKey)};
}

struct Column {
    const char* name;   // in TAVO_EVENTS
    const char* label;  // above the column
};

constexpr Column kColumns[] = {
    {"EVENT_ID", "ID"},         {"EVENT_TIME", "TIME"},       {"OBJECT_NAME", "NAME"},
    {"OBJECT_VERB", "VERB"},    {"OBJECT_KEY", "KEY"},        {"EVENT_PRIORITY", "PRIORITY"},
    {"EVENT_STATUS", "STATUS"}, {"EVENT_COMMENT", "COMMENT"},
};

std::string listQuery(char quote, int limit) {
    std::string columns;
    for (const Column& column : kColumns) {
        columns += (columns.empty() ? "" : ", ") + quoteIdentifier(column.name, quote);
    }
    // Identifiers are decimal texts: within one second, the longer and then
    // the greater one was handed out later.
    const std::string id = quoteIdentifier("EVENT_ID", quote);
    return "SELECT " + columns + " FROM TAVO_EVENTS ORDER BY " + quoteIdentifier("EVENT_TIME", quote) +
           " DESC, LENGTH(" + id + ") DESC, " + id + " DESC LIMIT " + std::to_string(limit);
}

int listEvents(const EventsOptions& options) {
    const DatabaseLogin login = readLogin(configFile(options.configDir));
    SqlConnection db(login.dataSource, login.user, login.password);
    SqlResult count;
    SqlResult rows;
    try {
        count = db.query("SELECT COUNT(*) FROM TAVO_EVENTS");
        rows = db.query(listQuery(db.identifierQuote(), options.limit));
    } catch (const std::exception& error) {
        throw std::runtime_error("cannot read TAVO_EVENTS in data source '" + login.dataSource +
                                 "': " + error.what());
    }
    const std::string total = count.rows.at(0).at(0).value_or("0");
    if (total == "0") {
        std::cout << "TAVO_EVENTS in data source '" << login.dataSource << "' holds no row\n";
        return 0;
    }
    std::cout << "TAVO_EVENTS in data source '" << login.dataSource << "': " << rows.rows.size() << " of "
              << total << (total == "1" ? " row" : " rows") << ", newest first\n";
    std::vector<std::vector<std::string>> lines(1);
    for (const Column& column : kColumns) {
        lines[0].emplace_back(column.label);
    }
    for (const SqlRow& row : rows.rows) {
        lines.emplace_back();
        for (const std::optional<std::string>& value : row) {
            lines.back().push_back(value.value_or(""));
        }
    }
    std::cout << alignedColumns(lines);
    return 0;
}

int events(const EventsOptions& options) {
    try {
        return listEvents(options);
    } catch (const std::exception& error) {
        std::cerr << "fmzt events: " << error.what() << "\n";
        return 1;
    }
}

}  // namespace

void addEventsCommand(CLI::App& fmzt, int& status) {
    auto options = std::make_shared<EventsOptions>();
    CLI::App* command = fmzt.add_subcommand("events", "List the rows of TAVO_EVENTS, newest first.");
    command
        ->add_option("--config", options->configDir,
                     "the folder of zenTavo.cnf (default: the first ZT_PORTAL_PATH entry that holds it, "
                     "as the module finds it, else the current folder)")
        ->type_name("DIR");
    command->add_option("--limit", options->limit, "show at most N rows")
        ->type_name("N")
        ->capture_default_str()
        ->check(CLI::Range(1, kMaxLimit));
    command->footer(
        "Reads the rows through the data source and login that zenTavo.cnf names\n"
        "(\"ODBC Name\", \"db user\", \"db password\"). Exit status 0 when the rows were\n"
        "read, 1 on failure, 2 on wrong usage.");
    command->callback([options, &status] { status = events(*options); });
}

}  // namespace fmzt::tool
