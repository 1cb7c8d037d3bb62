/*
 * Parses, increments and stores the identifier counter. counterValue reads a text's leading number
 * in 64 bits, and counterSuccessor turns it into the next text. EventIdRecordSet either hands out
 * the identifier through one increment statement, or lets the caller read it with open() and then
 * write the successor with storeCurrentEventId. That write is conditioned on the value read, so
 * open() must come first. Every statement is obtained from the session.
 */
#include "Event/event_id_recordset.h"

#include <limits>

#include "Event/database_error.h"
#include "Event/statement_text.h"
#include "Event/write_check.h"

namespace fmzt {
namespace {

const std::vector<std::string> kColumns = {"CURRENT_EVENT_ID"};

bool isTextType(SQLSMALLINT sqlType) {
    switch (sqlType) {
        case SQL_CHAR:
        case SQL_VARCHAR:
        case SQL_LONGVARCHAR:
        case SQL_WCHAR:
        case SQL_WVARCHAR:
        case SQL_WLONGVARCHAR:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::optional<int64_t> counterValue(std::string_view text) {
    std::size_t i = 0;
    // White space is the blank and '\t' through '\r', as in the C locale.
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Gathered as a negative number, whose range holds the smallest value.
    constexpr int64_t kSmallest = std::numeric_limits<int64_t>::min();
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        // This tests value * 10 - digit < min without overflowing. After 922337203685477580, digit
        // 8 gives exactly the minimum, but digit 9 is refused.
        if (value < (kSmallest + digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 - digit;
    }
    if (negative) {
        return value;
    }
    // Without a '-', the magnitude 9223372036854775808 has no positive form.
    if (value == kSmallest) {
        return std::nullopt;
    }
    return -value;
}

std::string counterSuccessor(std::string_view text) {
    const std::optional<int64_t> value = counterValue(text);
    if (!value) {
        throw DatabaseError("the event identifier \"" + std::string(text) + "\" does not fit 64 bits\n");
    }
    if (*value == std::numeric_limits<int64_t>::max()) {
        throw DatabaseError("the event identifier \"" + std::string(text) + "\" is the largest there is\n");
    }
    return std::to_string(*value + 1);
}

EventIdRecordSet::EventIdRecordSet(StoreSession& session, std::string table)
    : session_(session), table_(std::move(table)) {}

std::optional<std::string> EventIdRecordSet::takeInOneStatement() {
    const DataSourceTraits& traits = session_.traits();
    // A counter kept as a number, not a text, has no text forms to keep: the
    // read and the conditional update serve it as they serve every engine.
    if (traits.counterIncrement == CounterIncrement::None || traits.readOnly ||
        !isTextType(session_.columnTypes(table_, kColumns)[0].sqlType)) {
        return std::nullopt;
    }
    PreparedStatement& take = session_.statement(
        counterIncrementStatement(traits.counterIncrement, table_, kColumns[0], traits.identifierQuote), {},
        1);
    // No row back leaves the read and the conditional update to the caller.
    if (!take.queryFirstRow()) {
        return std::nullopt;
    }
    // The stored text was the plain form of its number, so the identifier
    // handed out, the number before, is that same text.
    const std::string stored = take.column(0).value_or("");
    const std::optional<int64_t> next = counterValue(stored);
    // The row returns the already incremented value, which must be its own plain form ("8", not
    // "08"). It must not be the minimum either, since one is taken off it: stored "8" hands out
    // "7".
    if (!next || std::to_string(*next) != stored || *next == std::numeric_limits<int64_t>::min()) {
        throw DatabaseError(table_ + " returned \"" + stored + "\" as the new event identifier\n");
    }
    return std::to_string(*next - 1);
}

bool EventIdRecordSet::open() {
    PreparedStatement& query =
        session_.statement(selectStatement(table_, kColumns, {}, session_.traits().identifierQuote), {}, 1);
    if (!query.queryFirstRow()) {
        return false;
    }
    // read_ keeps NULL apart from the empty text, which decides how the update matches the row.
    read_ = query.column(0);
    return true;
}

void EventIdRecordSet::storeCurrentEventId(std::string_view text) {
    requireWritable(session_.traits(), table_);
    const ParameterType type = session_.columnTypes(table_, kColumns)[0];
    std::vector<ParameterType> types{type};
    // A NULL read takes no parameter: the condition matches it as NULL, so only one type is given.
    if (read_) {
        types.push_back(type);
    }
    PreparedStatement& update = session_.statement(
        updateStatement(table_, kColumns, {{kColumns[0], !read_}}, session_.traits().identifierQuote), types,
        0);
    // The empty text is written as NULL.
    update.setText(0, text.empty() ? TextValue() : TextValue(text));
    if (read_) {
        update.setText(1, read_);
    }
    // No row changed means another writer replaced the value since open().
    requireOneRowChanged(update.change(), table_, Change::UpdateAsRead);
}

}  // namespace fmzt
