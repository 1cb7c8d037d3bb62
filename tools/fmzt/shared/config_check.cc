#include "config_check.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "FmEvent/connector_settings.h"
#include "FmEvent/store_budget.h"
#include "check_messages.h"
#include "infUtilities/table.h"
#include "infUtilities/text.h"
#include "pcm.h"
#include "table_check.h"

namespace fmzt::tool {

namespace {

// As readConnectorSettings reads the file: key in cell 0, value in cell 1.
constexpr int32_t kKeyColumn = 0;
constexpr int32_t kValueColumn = 1;

// An empty login is usual for an embedded database; the log level and the
// connector's user have findings of their own; any other empty value names
// nothing.
bool mayBeEmpty(std::string_view key) {
    return key == kUserKey || key == kPasswordKey || key == kLogLevelKey || key == kZentavoIdKey;
}

// Step 1 of every request makes a POID of "zentavo id" with the host
// library; a text it refuses fails every request.
bool isPoidText(const std::string& text) {
    pin_errbuf_t ebuf{};
    pin_poid_t* poid = pin_poid_from_str(text.c_str(), nullptr, &ebuf);
    const bool isPoid = poid != nullptr && !PIN_ERR_IS_ERR(&ebuf);
    pin_poid_destroy(poid, nullptr);
    return isPoid;
}

// A key as an operator might have meant it: no blanks, ASCII letters in
// lower case.
std::string looseKey(std::string_view key) {
    std::string loose;
    for (const char c : key) {
        if (!isBlank(static_cast<unsigned char>(c))) {
            loose.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        }
    }
    return loose;
}

// The six required keys and the optional ones.
std::vector<std::string_view> knownKeys() {
    std::vector<std::string_view> keys(std::begin(kSettingKeys), std::end(kSettingKeys));
    keys.emplace_back(kSpoolKey);
    keys.emplace_back(kStoreBudgetKey);
    keys.emplace_back(kStatsKey);
    return keys;
}

// The known key that the text is, or that it differs from only in
// letter case and blanks, or starts with that way (a line without "="
// holds the value too, which is never shown); empty when none.
std::string_view meantKey(std::string_view text, bool prefixOnly) {
    const std::string loose = looseKey(text);
    for (const std::string_view key : knownKeys()) {
        const std::string looseRequired = looseKey(key);
        if (prefixOnly ? loose.starts_with(looseRequired) : loose == looseRequired) {
            return key;
        }
    }
    return {};
}

bool isRequired(std::string_view key) {
    return std::find(std::begin(kSettingKeys), std::end(kSettingKeys), key) != std::end(kSettingKeys);
}

bool isKnown(std::string_view key) {
    return isRequired(key) || key == kSpoolKey || key == kStoreBudgetKey || key == kStatsKey;
}

// The row that holds the cell, to name its line.
const TextTable::Row* rowHolding(const TextTable& table, const std::string* cell) {
    for (const TextTable::Row& row : table.rows) {
        for (const std::string& own : row.cells) {
            if (&own == cell) {
                return &row;
            }
        }
    }
    return nullptr;
}

}  // namespace

Findings checkConfig(std::string_view contents) {
    TextTable table;
    parseTable(table, contents, kKeyValueSeparator);
    Findings out;
    const std::set<int> longLines = checkLoading(out, table);

    // Required keys seen on a line of their own, written right or not; a
    // key written in other case or blanks only counts as wrong when the
    // module finds no right one.
    std::map<std::string_view, int> firstLine;
    std::map<std::string_view, const TextTable::Row*> nearMisses;
    for (const TextTable::Row& row : table.rows) {
        if (longLines.contains(row.lineNumber)) {
            continue;
        }
        const int line = row.lineNumber;
        const std::string& key = row.cell(kKeyColumn);
        if (row.columnCount() <= kValueColumn) {
            const std::string_view meant = meantKey(key, true);
            if (meant.empty()) {
                out.push_back(message::lineWithoutEquals(line));
            } else {
                out.push_back(message::keyWithoutEquals(line, meant));
                firstLine.emplace(meant, line);
            }
        } else if (!isKnown(key)) {
            const std::string_view meant = meantKey(key, false);
            if (meant.empty() || !nearMisses.emplace(meant, &row).second) {
                out.push_back(message::unknownKey(line, key));
            }
        } else if (const auto [first, isFirst] = firstLine.emplace(key, line); !isFirst) {
            out.push_back(message::duplicateKey(line, key, first->second));
        } else {
            if (row.columnCount() > kValueColumn + 1) {
                out.push_back(message::valueCut(line, key));
            }
            if (row.cell(kValueColumn).empty() && key == kDsnKey) {
                out.push_back(message::emptyDataSource(line));
            } else if (row.cell(kValueColumn).empty() && !mayBeEmpty(key)) {
                out.push_back(message::emptyValue(line, key));
            }
        }
    }

    for (const std::string_view key : knownKeys()) {
        const std::string* value = findValue(table, key, kKeyColumn, kValueColumn);
        const auto nearMiss = nearMisses.find(key);
        if (nearMiss != nearMisses.end()) {
            const TextTable::Row& row = *nearMiss->second;
            out.push_back(value == nullptr && !firstLine.contains(key)
                              ? message::keyNearMiss(row.lineNumber, row.cell(kKeyColumn), key)
                              : message::unknownKey(row.lineNumber, row.cell(kKeyColumn)));
            firstLine.emplace(key, row.lineNumber);
        }
        if (value == nullptr) {
            if (isRequired(key) && !firstLine.contains(key)) {
                out.push_back(message::missingKey(key));
            }
        } else if (key == kLogLevelKey && !isDecimalNumber(*value)) {
            const TextTable::Row* row = rowHolding(table, value);
            out.push_back(message::logLevelNotNumber(row != nullptr ? row->lineNumber : 0, *value,
                                                     decimalValue(*value)));
        } else if (key == kZentavoIdKey && !isPoidText(*value)) {
            const TextTable::Row* row = rowHolding(table, value);
            out.push_back(message::zentavoIdNotPoid(row != nullptr ? row->lineNumber : 0, *value));
        } else if (key == kStoreBudgetKey) {
            if (const std::string problem = parseStoreBudget(*value).problem; !problem.empty()) {
                const TextTable::Row* row = rowHolding(table, value);
                out.push_back(message::badStoreBudget(row != nullptr ? row->lineNumber : 0, problem));
            }
        }
    }
    // The spool is an SQLite file: one that is no spool is moved aside, so
    // naming the log file would move the log away.
    const std::string* spool = findValue(table, kSpoolKey, kKeyColumn, kValueColumn);
    const std::string* logFile = findValue(table, kLogFileKey, kKeyColumn, kValueColumn);
    if (spool != nullptr && logFile != nullptr && *spool == *logFile && !spool->empty()) {
        const TextTable::Row* row = rowHolding(table, spool);
        out.push_back(message::spoolIsLogFile(row != nullptr ? row->lineNumber : 0, *spool));
    }
    sortByLine(out);
    return out;
}

}  // namespace fmzt::tool
