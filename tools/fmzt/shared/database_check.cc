#include "database_check.h"

#include <unistd.h>

#include <exception>
#include <optional>
#include <vector>

#include "Event/statement_text.h"
#include "infUtilities/text.h"
#include "sql_connection.h"
#include "table_check.h"

namespace fmzt::tool {
namespace {

// Table names go into the SQL bare. Column names always pass through Probe::column to be quoted.
constexpr const char* kCounterTable = "TAVO_CURRENT_EVENT_ID";
constexpr const char* kCounterColumn = "CURRENT_EVENT_ID";
constexpr const char* kEventsTable = "TAVO_EVENTS";
// Each of these columns is tried on its own, so every missing column gets its own finding.
const std::vector<std::string> kEventColumns = {"EVENT_ID",     "OBJECT_KEY",     "OBJECT_NAME",
                                                "OBJECT_VERB",  "EVENT_PRIORITY", "EVENT_TIME",
                                                "EVENT_STATUS", "EVENT_COMMENT"};

Finding error(std::string text) {
    return {0, Severity::kError, std::move(text)};
}

// The driver's message of a failed statement, on one line.
std::string oneLine(std::string text) {
    // Line breaks become blanks and trailing blanks are cut. For example, "no such table\n"
    // becomes "no such table".
    for (char& c : text) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

// Wraps the connection so that a failing statement adds an error finding to out_ and answers false
// or nullopt. The identifier quote is read once, at construction, and reused for every column
// name.
class Probe {
public:
    Probe(SqlConnection& db, Findings& out) : db_(db), out_(out), quote_(db.identifierQuote()) {}

    std::string column(const std::string& name) const { return quoteIdentifier(name, quote_); }

    // Runs the statement; on failure adds the finding what + the driver's
    // message and answers false.
    bool run(const std::string& sql, const std::string& what) {
        try {
            db_.execute(sql);
            return true;
        } catch (const std::exception& e) {
            out_.push_back(error(what + ": " + oneLine(e.what())));
            return false;
        }
    }

    // Like run, but it hands back the rows. A nullopt means the finding has already been added, so
    // callers only need to return.
    std::optional<SqlResult> query(const std::string& sql, const std::string& what) {
        try {
            return db_.query(sql);
        } catch (const std::exception& e) {
            out_.push_back(error(what + ": " + oneLine(e.what())));
            return std::nullopt;
        }
    }

    // Whether the statement runs, without a finding.
    bool runs(const std::string& sql) {
        // Used where a refused statement is an expected outcome, so a failure must not become a
        // finding.
        try {
            db_.execute(sql);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    // With autocommit off, every probe write stays pending until this ends the transaction.
    void rollback() { db_.rollback(); }

private:
    // Both references are borrowed from checkDatabase, whose connection and findings outlive the
    // Probe.
    SqlConnection& db_;
    Findings& out_;
    char quote_;
};

// The table and each of its columns, as the module's statements name them
// (columns quoted, the table bare). False when the table cannot be read.
bool checkTable(Probe& probe, const std::string& table, const std::vector<std::string>& columns) {
    // WHERE 1 = 0 returns no row, so this only tests that the statement is accepted and the table
    // can be read.
    if (!probe.query("SELECT * FROM " + table + " WHERE 1 = 0", "table " + table + " cannot be read")) {
        return false;
    }
    bool whole = true;
    // Qualified by the table: SQLite reads a quoted name that is no column
    // as a string.
    for (const std::string& column : columns) {
        // The query is evaluated before "&& whole", so every column is still tried and reported
        // after one has failed.
        whole = probe
                    .query("SELECT " + table + "." + probe.column(column) + " FROM " + table + " WHERE 1 = 0",
                           "table " + table + " has no column " + column + " the module can read")
                    .has_value() &&
                whole;
    }
    return whole;
}

void checkCounterRow(Probe& probe, Findings& out) {
    const std::optional<SqlResult> rows =
        probe.query("SELECT " + probe.column(kCounterColumn) + " FROM " + kCounterTable,
                    std::string(kCounterTable) + " cannot be read");
    if (!rows) {
        return;
    }
    // Zero rows, several rows, or one row whose value is NULL or not a decimal number each give
    // one error. A single decimal row gives none.
    if (rows->rows.empty()) {
        out.push_back(error(std::string(kCounterTable) +
                            " holds no row: the module cannot hand out an event identifier ('fmzt init-db' "
                            "adds the row)"));
    } else if (rows->rows.size() > 1) {
        out.push_back(error(std::string(kCounterTable) + " holds " + std::to_string(rows->rows.size()) +
                            " rows: the module needs exactly one"));
    } else if (!rows->rows[0][0] || !isDecimalNumber(*rows->rows[0][0])) {
        // A NULL value is shown as NULL. The number it would be read as comes from decimalValue of
        // an empty text.
        out.push_back(error(std::string(kCounterTable) + "'s " + kCounterColumn + " is " +
                            (rows->rows[0][0] ? "'" + *rows->rows[0][0] + "'" : std::string("NULL")) +
                            ", not a decimal number: the module would hand out identifiers from " +
                            std::to_string(decimalValue(rows->rows[0][0].value_or(""))) + " on"));
    }
}

// A probe row of TAVO_EVENTS that no real event has.
std::string probeInsert(Probe& probe, const std::string& id, const std::string& status) {
    std::string columns;
    // Joins the quoted column names with ", ".
    for (const char* name : {"EVENT_ID", "OBJECT_NAME", "OBJECT_KEY", "OBJECT_VERB", "EVENT_STATUS"}) {
        columns += (columns.empty() ? "" : ", ") + probe.column(name);
    }
    // The object name, key and verb are fixed, so two probe rows always share them and differ only
    // in EVENT_ID and status.
    return "INSERT INTO " + std::string(kEventsTable) + " (" + columns + ") VALUES ('" + id +
           "', 'fmzt check', 'probe', 'Probe', '" + status + "')";
}

// The rights the module uses, each tried in a transaction rolled back.
void checkRights(Probe& probe, const std::string& user) {
    const std::string who = "user '" + user + "'";
    // The process id keeps the probe EVENT_ID of two checks running at once apart.
    const std::string probeId = "fmzt-check-" + std::to_string(::getpid());
    // WHERE 1 = 0 changes no row, so only the right to UPDATE decides whether this fails. The
    // rollback after each statement starts the next one in a fresh transaction.
    probe.run("UPDATE " + std::string(kCounterTable) + " SET " + probe.column(kCounterColumn) + " = " +
                  probe.column(kCounterColumn) + " WHERE 1 = 0",
              who + " may not UPDATE " + kCounterTable);
    probe.rollback();
    // Status '9' is not the pending status '0' that the unique index covers, so only the INSERT
    // right should decide the outcome.
    probe.run(probeInsert(probe, probeId, "9"), who + " may not INSERT into " + kEventsTable);
    probe.rollback();
    probe.run("UPDATE " + std::string(kEventsTable) + " SET " + probe.column("EVENT_PRIORITY") + " = " +
                  probe.column("EVENT_PRIORITY") + " WHERE 1 = 0",
              who + " may not UPDATE " + kEventsTable);
    probe.rollback();
}

// Two pending events of one object, key and verb must be refused (two
// host processes recording the same event at once merge through that
// refusal), two handled ones taken.
void checkPendingIndex(Probe& probe, Findings& out) {
    const std::string probeId = "fmzt-check-" + std::to_string(::getpid());
    const bool first = probe.runs(probeInsert(probe, probeId + "-a", "0"));
    // The second insert runs only if the first succeeded.
    const bool second = first && probe.runs(probeInsert(probe, probeId + "-b", "0"));
    // The rollback comes before any finding, so no probe row stays, whatever happened.
    probe.rollback();
    if (!first) {
        return;  // the rights check says why
    }
    if (second) {
        out.push_back(error(std::string(kEventsTable) +
                            " takes two pending events of the same object name, key and verb: the unique "
                            "index of the pending events (TAVO_EVENTS_ONE_PENDING in schema/) is missing, "
                            "so two host processes may record one event twice"));
        return;
    }
    // Two handled ('1') events of the same object, key and verb must both be accepted. The &&
    // skips the second insert when the first fails.
    const bool handled = probe.runs(probeInsert(probe, probeId + "-c", "1")) &&
                         probe.runs(probeInsert(probe, probeId + "-d", "1"));
    probe.rollback();
    if (!handled) {
        out.push_back(error(std::string(kEventsTable) +
                            " refuses two handled events of the same object name, key and verb: its unique "
                            "index must cover only the pending events (EVENT_STATUS = '0')"));
    }
}

}  // namespace

Findings checkDatabase(const DatabaseLogin& login) {
    Findings out;
    std::optional<SqlConnection> db;
    try {
        // A failed connection, for example a wrong login, becomes the only finding, since nothing
        // else can be checked.
        db.emplace(login.dataSource, login.user, login.password);
        // Turning autocommit off is what lets rollback undo every probe write.
        db->setAutocommit(false);
    } catch (const std::exception& e) {
        out.push_back(error(e.what()));
        return out;
    }
    Probe probe(*db, out);
    const bool counter = checkTable(probe, kCounterTable, {kCounterColumn});
    const bool events = checkTable(probe, kEventsTable, kEventColumns);
    // Ends the transaction that the reads opened, before any write probe runs.
    probe.rollback();
    // The row check needs only the counter table. The rights and index checks write to both
    // tables, so they need both.
    if (counter) {
        checkCounterRow(probe, out);
        probe.rollback();
    }
    if (counter && events) {
        checkRights(probe, login.user);
        checkPendingIndex(probe, out);
    }
    return out;
}

}  // namespace fmzt::tool
