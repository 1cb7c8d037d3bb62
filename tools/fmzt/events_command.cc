// fmzt events: a quick look at the rows of TAVO_EVENTS, through the data
// source that zenTavo.cnf names, without a SQL client.
#include <algorithm>
#include <iostream>
#include <optional>
#include <stdexcept>

#include "Event/statement_text.h"
#include "FmEvent/connector_settings.h"
#include "commands.h"
#include "infUtilities/table.h"
#include "infUtilities/text_file.h"
#include "pcm.h"
#include "sql_connection.h"

namespace fmzt::tool {
namespace {

// Printed for --help and after a malformed or unknown option.
constexpr const char* kUsage =
    "usage: fmzt events [--config DIR] [--limit N]\n"
    "Lists the rows of TAVO_EVENTS, newest first, through the data source and\n"
    "login that zenTavo.cnf names (\"ODBC Name\", \"db user\", \"db password\").\n"
    "\n"
    "  --config DIR  read DIR/zenTavo.cnf (default: the first ZT_PORTAL_PATH\n"
    "                entry that holds it, as the module finds it, else the\n"
    "                current folder)\n"
    "  --limit N     show at most N rows (default 20)\n"
    "Exit status 0 when the rows were read, 1 on failure, 2 on wrong usage.\n";

constexpr const char* kConfigFileName = "zenTavo.cnf";
constexpr int kDefaultLimit = 20;
// positiveNumber lets through at most 7 digits, so std::stoi cannot overflow before this bound is
// checked.
constexpr int kMaxLimit = 1000000;

struct EventsOptions {
    std::optional<std::string> configDir;
    int limit = kDefaultLimit;
};

// Accepts only plain decimal digits between 1 and kMaxLimit. "20" gives 20, while "0", "-5", "+5",
// "1e3" and "9999999" give nullopt.
std::optional<int> positiveNumber(const std::string& text) {
    if (text.empty() || text.size() > 7 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const int value = std::stoi(text);
    return value >= 1 && value <= kMaxLimit ? std::optional<int>(value) : std::nullopt;
}

std::optional<EventsOptions> parseOptions(const Args& args) {
    EventsOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Every argument must be a "--name value" pair. A word without "--", or an option at the
        // very end with no value, is rejected.
        if (i + 1 >= args.size() || !arg.starts_with("--")) {
            std::cerr << "fmzt events: unexpected '" << arg << "'\n" << kUsage;
            return std::nullopt;
        }
        // Consumes the value, and the loop's ++i then moves on to the next option. A repeated
        // option overrides the earlier one.
        const std::string& value = args[++i];
        if (arg == "--config") {
            options.configDir = value;
        } else if (arg == "--limit") {
            const std::optional<int> limit = positiveNumber(value);
            if (!limit) {
                std::cerr << "fmzt events: --limit takes a number from 1 to " << kMaxLimit << ", not '"
                          << value << "'\n";
                return std::nullopt;
            }
            options.limit = *limit;
        } else {
            std::cerr << "fmzt events: unknown option '" << arg << "'\n" << kUsage;
            return std::nullopt;
        }
    }
    return options;
}

struct DatabaseLogin {
    std::string dataSource;
    std::string user;
    std::string password;
};

// The zenTavo.cnf that the module would read. Its search logs why it found
// nothing; here the command says that itself, so the host's log is
// silenced first.
std::string configFile(const std::optional<std::string>& configDir) {
    // An explicit folder skips the search and is not checked here. A missing file fails later in
    // readLogin.
    if (configDir) {
        return *configDir + "/" + kConfigFileName;
    }
    pin_err_set_level(PIN_ERR_LEVEL_NONE);
    // When the search finds nothing, the bare name is read from the current folder.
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
    // A non-empty text from loginProblem is the whole message thrown; values are looked up only
    // after it passes.
    if (const std::string problem = loginProblem(table, file); !problem.empty()) {
        throw std::runtime_error(problem);
    }
    // A missing key throws with the file and the key, for example 'F has no line "db user = ..."'.
    const auto valueOf = [&](const char* key) {
        const std::string* value = findValue(table, key, 0, 1);
        if (value == nullptr) {
            throw std::runtime_error(file + " has no line \"" + key + " = ...\"");
        }
        return *value;
    };
    // A braced list evaluates left to right, so the first missing key among data source, user and
    // password is the one reported.
    return {valueOf(kDsnKey), valueOf(kUserKey), valueOf(kPasswordKey)};
}

struct Column {
    const char* name;   // in TAVO_EVENTS
    const char* label;  // above the column
};

// This order sets both the SELECT list and the header row, and listEvents takes each result row's
// values in this order.
constexpr Column kColumns[] = {
    {"EVENT_ID", "ID"},         {"EVENT_TIME", "TIME"},       {"OBJECT_NAME", "NAME"},
    {"OBJECT_VERB", "VERB"},    {"OBJECT_KEY", "KEY"},        {"EVENT_PRIORITY", "PRIORITY"},
    {"EVENT_STATUS", "STATUS"}, {"EVENT_COMMENT", "COMMENT"},
};

std::string listQuery(char quote, int limit) {
    std::string columns;
    for (const Column& column : kColumns) {
        // Joins the quoted column names with ", " in kColumns order, with no separator before the
        // first.
        columns += (columns.empty() ? "" : ", ") + quoteIdentifier(column.name, quote);
    }
    // Identifiers are decimal texts: within one second, the longer and then
    // the greater one was handed out later.
    const std::string id = quoteIdentifier("EVENT_ID", quote);
    // For example, ids "9" and "10" in the same second: LENGTH puts "10" first, whereas text order
    // DESC alone would put "9" first.
    return "SELECT " + columns + " FROM TAVO_EVENTS ORDER BY " + quoteIdentifier("EVENT_TIME", quote) +
           " DESC, LENGTH(" + id + ") DESC, " + id + " DESC LIMIT " + std::to_string(limit);
}

// Columns padded to their widest value, two blanks apart.
std::string alignedColumns(const std::vector<std::vector<std::string>>& lines) {
    // widths grows to the longest line, so lines with different cell counts share the widths of
    // their common columns.
    std::vector<std::size_t> widths;
    for (const auto& line : lines) {
        widths.resize(std::max(widths.size(), line.size()));
        for (std::size_t c = 0; c < line.size(); ++c) {
            widths[c] = std::max(widths[c], line[c].size());
        }
    }
    std::string out;
    for (const auto& line : lines) {
        std::string text;
        for (std::size_t c = 0; c < line.size(); ++c) {
            text += line[c];
            if (c + 1 < line.size()) {
                // The gap is the padding plus two blanks. For example, "ID" in a column 5 wide is
                // followed by 5-2+2=5 blanks, and the last cell gets none.
                text += std::string(widths[c] - line[c].size() + 2, ' ');
            }
        }
        // Drops the blanks left by empty trailing cells. On an all-blank line find_last_not_of
        // gives npos, npos+1 is 0, and the line becomes empty.
        text.erase(text.find_last_not_of(' ') + 1);
        out += text + "\n";
    }
    return out;
}

int listEvents(const EventsOptions& options) {
    const DatabaseLogin login = readLogin(configFile(options.configDir));
    SqlConnection db(login.dataSource, login.user, login.password);
    SqlResult count;
    SqlResult rows;
    // The count and the listing are separate queries. A failure in either is rethrown with the
    // data source's name.
    try {
        count = db.query("SELECT COUNT(*) FROM TAVO_EVENTS");
        rows = db.query(listQuery(db.identifierQuote(), options.limit));
    } catch (const std::exception& error) {
        throw std::runtime_error("cannot read TAVO_EVENTS in data source '" + login.dataSource +
                                 "': " + error.what());
    }
    // The count is compared as text, and a NULL count counts as "0". at() throws if the result has
    // no row.
    const std::string total = count.rows.at(0).at(0).value_or("0");
    if (total == "0") {
        std::cout << "TAVO_EVENTS in data source '" << login.dataSource << "' holds no row\n";
        return 0;
    }
    // For example, limit 20 and 57 rows give "...: 20 of 57 rows, newest first".
    std::cout << "TAVO_EVENTS in data source '" << login.dataSource << "': " << rows.rows.size() << " of "
              << total << (total == "1" ? " row" : " rows") << ", newest first\n";
    std::vector<std::vector<std::string>> lines(1);
    for (const Column& column : kColumns) {
        lines[0].emplace_back(column.label);
    }
    for (const SqlRow& row : rows.rows) {
        lines.emplace_back();
        for (const std::optional<std::string>& value : row) {
            // NULL values show as empty cells.
            lines.back().push_back(value.value_or(""));
        }
    }
    std::cout << alignedColumns(lines);
    return 0;
}

}  // namespace

int eventsCommand(const Args& args) {
    // Only --help or -h as the first argument prints the usage. Anywhere else it is an unknown
    // option.
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << kUsage;
        return 0;
    }
    const std::optional<EventsOptions> options = parseOptions(args);
    if (!options) {
        // Status 2 means wrong usage, as the usage text says.
        return 2;
    }
    try {
        return listEvents(*options);
    } catch (const std::exception& error) {
        std::cerr << "fmzt events: " << error.what() << "\n";
        return 1;
    }
}

}  // namespace fmzt::tool
