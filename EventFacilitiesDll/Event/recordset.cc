/*
 * Runs one query over a table through a static, single-row cursor and writes changes back as
 * searched UPDATE or INSERT statements on a separate statement handle. open() prepares the query
 * through prepareQuery, binds the condition texts and executes; describeColumns then records each
 * column's SQL type in types_, bindColumns binds buffers_, and takeRow copies the fetched row into
 * both read_ and edited_. set() changes only edited_, so update() finds the changed columns by
 * comparing the two and builds its WHERE clause from read_. changeable_ is decided in prepareQuery
 * and may be lowered in open; update and insert refuse to run while it is false, and both close
 * the query first.
 */
#include "Event/recordset.h"

#include <algorithm>
#include <cstring>

#include "Event/database_error.h"
#include "Event/odbc_call.h"
#include "Event/statement_text.h"
#include "Event/timeouts.h"

namespace fmzt {
namespace {

// Precision of a timestamp to the second: "YYYY-MM-DD HH:MM:SS.fff".
constexpr SQLULEN kTimestampPrecision = 23;

// ODBC passes integer statement attributes in the pointer argument itself, so the number is cast
// rather than pointed to.
SQLPOINTER attributeValue(SQLULEN value) {
    return reinterpret_cast<SQLPOINTER>(value);
}

void setStatementAttribute(SQLHSTMT statement, SQLINTEGER attribute, SQLULEN value) {
    checkOdbc(SQLSetStmtAttr(statement, attribute, attributeValue(value), 0), SQL_HANDLE_STMT, statement);
}

// Read back after a set because a driver may substitute another value for the one asked; callers
// compare the result with what they set.
SQLULEN statementAttribute(SQLHSTMT statement, SQLINTEGER attribute) {
    SQLULEN value = 0;
    checkOdbc(SQLGetStmtAttr(statement, attribute, &value, 0, nullptr), SQL_HANDLE_STMT, statement);
    return value;
}

// The strongest concurrency that still lets the rows be changed.
SQLULEN chosenConcurrency(const DataSourceTraits& traits) {
    // A read-only source gets read-only concurrency whatever its bits say; otherwise the bits are
    // tried in the order row versions, values, locks.
    if (traits.readOnly) {
        return SQL_CONCUR_READ_ONLY;
    }
    if ((traits.scrollConcurrency & SQL_SCCO_OPT_ROWVER) != 0) {
        return SQL_CONCUR_ROWVER;
    }
    if ((traits.scrollConcurrency & SQL_SCCO_OPT_VALUES) != 0) {
        return SQL_CONCUR_VALUES;
    }
    if ((traits.scrollConcurrency & SQL_SCCO_LOCK) != 0) {
        return SQL_CONCUR_LOCK;
    }
    return SQL_CONCUR_READ_ONLY;
}

// Long data cannot stand in a comparison on every database; such a column
// stays out of the WHERE clause of an update, as the cursor library that
// first made positioned updates searched ones left it out.
bool isComparable(SQLSMALLINT sqlType) {
    return sqlType != SQL_LONGVARCHAR && sqlType != SQL_WLONGVARCHAR && sqlType != SQL_LONGVARBINARY;
}

}  // namespace

// The empty text becomes NULL here; open undoes this for conditions, where an empty text must
// compare as text.
FieldValue FieldValue::ofText(std::string_view text) {
    FieldValue v;
    v.isNull = text.empty();
    v.text = std::string(text);
    return v;
}

FieldValue FieldValue::ofTime(const SQL_TIMESTAMP_STRUCT& time) {
    FieldValue v;
    v.isNull = false;
    v.time = time;
    return v;
}

// Two NULLs are equal and a NULL never equals a value. Text and time are both compared whatever
// the column kind: the field a kind does not use stays empty or all zero on both sides, so it
// never makes two values differ.
bool FieldValue::sameAs(const FieldValue& other) const {
    if (isNull || other.isNull) {
        return isNull == other.isNull;
    }
    return text == other.text && time.year == other.time.year && time.month == other.time.month &&
           time.day == other.time.day && time.hour == other.time.hour && time.minute == other.time.minute &&
           time.second == other.time.second && time.fraction == other.time.fraction;
}

Recordset::Recordset(const OdbcConnection& connection, const DataSourceTraits& traits, std::string_view table,
                     std::vector<ColumnSpec> columns)
    : connection_(connection),
      traits_(traits),
      table_(table),
      columns_(std::move(columns)),
      buffers_(columns_.size()),
      types_(columns_.size()),
      read_(columns_.size()),
      edited_(columns_.size()) {}

// Defaulted here rather than in the header, so OdbcStatement, held through query_, need only be
// declared where the header is read.
Recordset::~Recordset() = default;

bool Recordset::open(const std::vector<std::pair<std::size_t, std::string>>& conditions) {
    std::vector<std::string> names;
    for (const ColumnSpec& c : columns_) {
        names.emplace_back(c.name);
    }
    std::vector<std::string> conditionNames;
    std::vector<Parameter> parameters;
    for (const auto& [column, text] : conditions) {
        conditionNames.emplace_back(columns_[column].name);
        // Column size is at least 1 so that an empty condition text is not bound with size 0.
        parameters.push_back({FieldValue::ofText(text),
                              ColumnType{SQL_VARCHAR, std::max<SQLULEN>(text.size(), 1), 0},
                              ColumnKind::Text});
        // A condition on the empty text compares with the empty text, not NULL.
        parameters.back().value.isNull = false;
    }

    // A fresh statement replaces any earlier query, whose handle is released by the unique_ptr.
    query_ = std::make_unique<OdbcStatement>(connection_);
    prepareQuery(selectStatement(table_, names, conditionNames, traits_.identifierQuote));
    const SQLHSTMT statement = query_->handle();
    // Indicators live until SQLExecute below, since the driver reads them through the bound
    // pointers; the vector is sized once, so the pointers stay valid.
    std::vector<SQLLEN> indicators(parameters.size());
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        Parameter& p = parameters[i];
        indicators[i] = static_cast<SQLLEN>(p.value.text.size());
        checkOdbc(SQLBindParameter(statement, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR,
                                   p.type.sqlType, p.type.size, 0, p.value.text.data(),
                                   static_cast<SQLLEN>(p.value.text.size()), &indicators[i]),
                  SQL_HANDLE_STMT, statement);
    }
    // With SQL_SUCCESS_WITH_INFO the driver may have lowered the concurrency it was given; reading
    // the attribute back catches a change to read-only, which makes the rows unchangeable.
    const SQLRETURN executed = checkOdbc(SQLExecute(statement), SQL_HANDLE_STMT, statement);
    if (executed == SQL_SUCCESS_WITH_INFO &&
        statementAttribute(statement, SQL_ATTR_CONCURRENCY) == SQL_CONCUR_READ_ONLY) {
        changeable_ = false;
    }
    describeColumns();
    bindColumns();
    // MAX_ROWS is 1, so NEXT from the start yields the only row, or SQL_NO_DATA when no row
    // matches.
    if (checkOdbc(SQLFetchScroll(statement, SQL_FETCH_NEXT, 0), SQL_HANDLE_STMT, statement) == SQL_NO_DATA) {
        return false;
    }
    takeRow();
    return true;
}

void Recordset::prepareQuery(const std::string& statementText) {
    const SQLHSTMT statement = query_->handle();
    // The query timeout is set before the cursor type, and each setting takes effect before
    // SQLPrepare, which fixes them for the statement.
    setStatementAttribute(statement, SQL_ATTR_QUERY_TIMEOUT, kQueryTimeoutSeconds);
    setStatementAttribute(statement, SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC);
    // A static cursor is required because fetchFirst scrolls back with SQL_FETCH_FIRST; a driver
    // that silently substituted another type is refused here.
    if (statementAttribute(statement, SQL_ATTR_CURSOR_TYPE) != SQL_CURSOR_STATIC) {
        throw DatabaseError("the data source offers no static cursor for a query on " + table_ + "\n");
    }
    // Only the first row is ever used: the driver need not bring more.
    setStatementAttribute(statement, SQL_ATTR_MAX_ROWS, 1);

    SQLULEN concurrency = chosenConcurrency(traits_);
    // Retries SQLPrepare with weaker concurrency while the driver reports the feature as not
    // supported (HYC00, or S1C00 under ODBC 2). Example: ROWVER fails; if lock bits are offered,
    // LOCK is tried next, otherwise READ_ONLY; a failure at READ_ONLY, or any other SQLSTATE, is
    // rethrown.
    for (;;) {
        try {
            setStatementAttribute(statement, SQL_ATTR_CONCURRENCY, concurrency);
            checkOdbc(
                SQLPrepare(statement, reinterpret_cast<SQLCHAR*>(const_cast<char*>(statementText.c_str())),
                           static_cast<SQLINTEGER>(statementText.size())),
                SQL_HANDLE_STMT, statement);
            break;
        } catch (const DatabaseError& e) {
            if (e.sqlstate() != "HYC00" && e.sqlstate() != "S1C00") {
                throw;
            }
            if (concurrency == SQL_CONCUR_READ_ONLY) {
                throw;
            }
            const bool lockOffered = (traits_.scrollConcurrency & SQL_SCCO_LOCK) != 0;
            concurrency =
                concurrency != SQL_CONCUR_LOCK && lockOffered ? SQL_CONCUR_LOCK : SQL_CONCUR_READ_ONLY;
        }
    }
    // Rows are changeable only when the prepared concurrency permits it and the traits report
    // positioned updates on a writable source.
    changeable_ = concurrency != SQL_CONCUR_READ_ONLY && traits_.positionedUpdates && !traits_.readOnly;
}

void Recordset::describeColumns() {
    const SQLHSTMT statement = query_->handle();
    SQLSMALLINT count = 0;
    checkOdbc(SQLNumResultCols(statement, &count), SQL_HANDLE_STMT, statement);
    // The column count must match columns_, since buffers_, types_, read_ and edited_ are all
    // indexed by position.
    if (static_cast<std::size_t>(count) != columns_.size()) {
        throw DatabaseError("the query on " + table_ + " returned " + std::to_string(count) +
                            " columns, expected " + std::to_string(columns_.size()) + "\n");
    }
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        // The name is fetched only because SQLDescribeCol wants a buffer; only the type, size and
        // digits kept in types_ are used, later to bind write parameters.
        std::array<SQLCHAR, 128> name{};
        SQLSMALLINT nameLength = 0;
        SQLSMALLINT nullable = 0;
        ColumnType& type = types_[i];
        checkOdbc(SQLDescribeCol(statement, static_cast<SQLUSMALLINT>(i + 1), name.data(),
                                 static_cast<SQLSMALLINT>(name.size()), &nameLength, &type.sqlType,
                                 &type.size, &type.digits, &nullable),
                  SQL_HANDLE_STMT, statement);
    }
}

// Text columns are bound as bytes, their length taken from the indicator:
// the cursor library copies a character column holding NULL with strcpy
// from a buffer it never terminated (unixODBC 2.3.11, seen with the
// PostgreSQL driver), reading and writing past both buffers.
void Recordset::bindColumns() {
    const SQLHSTMT statement = query_->handle();
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        const auto number = static_cast<SQLUSMALLINT>(i + 1);
        ColumnBuffer& b = buffers_[i];
        if (columns_[i].kind == ColumnKind::Timestamp) {
            checkOdbc(
                SQLBindCol(statement, number, SQL_C_TYPE_TIMESTAMP, &b.time, sizeof b.time, &b.indicator),
                SQL_HANDLE_STMT, statement);
        } else {
            // The buffer is one byte larger than kTextCapacity, so a 255-byte value fits whole and
            // any longer one reports a length over 255 that takeRow can refuse.
            checkOdbc(SQLBindCol(statement, number, SQL_C_BINARY, b.text.data(),
                                 static_cast<SQLLEN>(b.text.size()), &b.indicator),
                      SQL_HANDLE_STMT, statement);
        }
    }
}

void Recordset::fetchFirst() {
    const SQLHSTMT statement = query_->handle();
    // The row fetched in open must still be there; SQL_NO_DATA here means it vanished from the
    // static cursor and is an error, not an empty result.
    if (checkOdbc(SQLFetchScroll(statement, SQL_FETCH_FIRST, 0), SQL_HANDLE_STMT, statement) == SQL_NO_DATA) {
        throw DatabaseError("the first row of " + table_ + " is gone\n");
    }
    takeRow();
}

void Recordset::takeRow() {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        const ColumnBuffer& b = buffers_[i];
        FieldValue v;
        if (b.indicator != SQL_NULL_DATA) {
            v.isNull = false;
            if (columns_[i].kind == ColumnKind::Timestamp) {
                v.time = b.time;
            } else {
                // The indicator carries the full length even when the bytes were cut off. Example:
                // a 300-byte value fills the 256-byte buffer with an indicator of 300 and is
                // refused; SQL_NO_TOTAL and other negatives are refused too.
                if (b.indicator == SQL_NO_TOTAL || b.indicator < 0 ||
                    static_cast<std::size_t>(b.indicator) > kTextCapacity) {
                    throw DatabaseError(std::string("a value of ") + columns_[i].name + " in " + table_ +
                                        " is longer than 255 characters\n");
                }
                // The length comes from the indicator, not from a terminator, because binary data
                // is never terminated.
                v.text.assign(b.text.data(), static_cast<std::size_t>(b.indicator));
            }
        }
        // read_ and edited_ start equal, so update writes only columns later changed through
        // set().
        read_[i] = v;
        edited_[i] = std::move(v);
    }
}

void Recordset::requireChangeable() const {
    if (!changeable_) {
        throw DatabaseError("the rows of " + table_ + " cannot be changed through this data source\n");
    }
}

void Recordset::update() {
    requireChangeable();
    std::vector<std::string> setColumns;
    std::vector<Parameter> parameters;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        // Only columns whose edited value differs from the read one go into SET; when none differ,
        // update returns without touching the database or closing the query.
        if (!edited_[i].sameAs(read_[i])) {
            setColumns.emplace_back(columns_[i].name);
            parameters.push_back({edited_[i], types_[i], columns_[i].kind});
        }
    }
    if (setColumns.empty()) {
        return;
    }
    // Markers run SET first, then WHERE. Example: columns A, B, C with B edited and C read as NULL
    // give "SET B = ? WHERE A = ? AND B = ? AND C IS NULL", bound as B new, A read, B read; a NULL
    // read adds no parameter because IS NULL takes none.
    std::vector<RowMatch> rowAsRead;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (!isComparable(types_[i].sqlType)) {
            continue;
        }
        rowAsRead.push_back({columns_[i].name, read_[i].isNull});
        if (!read_[i].isNull) {
            parameters.push_back({read_[i], types_[i], columns_[i].kind});
        }
    }
    // With declare/fetch the driver keeps an open cursor inside a
    // transaction; closing it first lets the update commit by itself.
    close();
    execute(updateStatement(table_, setColumns, rowAsRead, traits_.identifierQuote), parameters, true);
}

void Recordset::insert(const std::vector<FieldValue>& row) {
    requireChangeable();
    std::vector<std::string> names;
    std::vector<Parameter> parameters;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        // NULL values are left out of the column list, so the table's own defaults apply to them.
        if (!row[i].isNull) {
            names.emplace_back(columns_[i].name);
            // types_ is filled by describeColumns during open; before that each entry holds
            // SQL_VARCHAR with size 0, which execute replaces by the text length.
            parameters.push_back({row[i], types_[i], columns_[i].kind});
        }
    }
    close();
    execute(insertStatement(table_, names, traits_.identifierQuote), parameters, false);
}

// parameters is taken by non-const reference because SQLBindParameter keeps pointers into its
// strings and times, which must stay in place until SQLExecDirect.
void Recordset::execute(const std::string& statementText, std::vector<Parameter>& parameters,
                        bool conflictOnNoRow) {
    OdbcStatement change(connection_);
    const SQLHSTMT statement = change.handle();
    std::vector<SQLLEN> indicators(parameters.size());
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        Parameter& p = parameters[i];
        const auto number = static_cast<SQLUSMALLINT>(i + 1);
        if (p.kind == ColumnKind::Timestamp) {
            // A timestamp's length is implied by its C type, so the indicator is 0 for a value or
            // SQL_NULL_DATA for NULL.
            indicators[i] = p.value.isNull ? SQL_NULL_DATA : 0;
            // Column size 23 is the text length of a timestamp as "YYYY-MM-DD HH:MM:SS.fff".
            checkOdbc(
                SQLBindParameter(statement, number, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, p.type.sqlType,
                                 kTimestampPrecision, 0, &p.value.time, 0, &indicators[i]),
                SQL_HANDLE_STMT, statement);
        } else {
            indicators[i] = p.value.isNull ? SQL_NULL_DATA : static_cast<SQLLEN>(p.value.text.size());
            // A described column size is kept; size 0 falls back to the text length, never below
            // 1.
            const SQLULEN size = p.type.size != 0 ? p.type.size : std::max<SQLULEN>(p.value.text.size(), 1);
            checkOdbc(SQLBindParameter(statement, number, SQL_PARAM_INPUT, SQL_C_CHAR, p.type.sqlType, size,
                                       p.type.digits, p.value.text.data(),
                                       static_cast<SQLLEN>(p.value.text.size()), &indicators[i]),
                      SQL_HANDLE_STMT, statement);
        }
    }
    checkOdbc(SQLExecDirect(statement, reinterpret_cast<SQLCHAR*>(const_cast<char*>(statementText.c_str())),
                            static_cast<SQLINTEGER>(statementText.size())),
              SQL_HANDLE_STMT, statement);
    SQLLEN rows = 0;
    checkOdbc(SQLRowCount(statement, &rows), SQL_HANDLE_STMT, statement);
    // For an update, 0 rows means the WHERE clause of read values no longer matched, reported as
    // WriteConflict; for an insert, 0 falls through to the DatabaseError below.
    if (rows == 0 && conflictOnNoRow) {
        throw WriteConflict("the row of " + table_ + " was changed by another writer since it was read\n");
    }
    // -1 is accepted because a driver returns it when it cannot count the rows; any other count
    // than 1 is an error.
    if (rows != 1 && rows != -1) {
        throw DatabaseError(std::to_string(rows) + " rows of " + table_ + " affected where 1 was expected\n");
    }
}

}  // namespace fmzt
