// The logic both recordsets share: one query over the store's table on the
// shared connection, its first row, and the writing of rows.
//
// A query selects the recordset's columns (static cursor, at most one row,
// 15 s query timeout) with an optional condition of parameters; only its
// first row is used. Changes are written on a second statement with every
// value a bound parameter, and exactly one row (or "count not available")
// must be affected.
//
// The positioned update of a changed row is translated here into a
// searched update whose WHERE clause compares every comparable column with
// the value read (IS NULL for a NULL read): the driver manager's cursor
// library passes "WHERE CURRENT OF" through unchanged, which no driver we
// use understands. Such an update hits no row once another writer has
// changed the row, and then raises WriteConflict.
//
// Errors raise DatabaseError. A Recordset lives within one store operation;
// the connection and traits must outlive it.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Event/odbc_handles.h"

namespace fmzt {

// What connect read from the data source for the store's statements.
struct DataSourceTraits {
    char identifierQuote = ' ';
    bool readOnly = true;
    bool positionedUpdates = false;
    SQLUINTEGER scrollConcurrency = 0;  // SQL_SCCO_* bits
};

enum class ColumnKind { Text, Timestamp };

struct ColumnSpec {
    const char* name;
    ColumnKind kind;
};

// Text columns hold at most this many characters.
constexpr std::size_t kTextCapacity = 255;

struct FieldValue {
    bool isNull = true;
    std::string text;             // Text columns; empty when NULL
    SQL_TIMESTAMP_STRUCT time{};  // Timestamp columns

    static FieldValue ofText(std::string_view text);  // the empty text is NULL
    static FieldValue ofTime(const SQL_TIMESTAMP_STRUCT& time);
    bool sameAs(const FieldValue& other) const;
};

class Recordset {
public:
    Recordset(const OdbcConnection& connection, const DataSourceTraits& traits, std::string_view table,
              std::vector<ColumnSpec> columns);
    ~Recordset();
    Recordset(const Recordset&) = delete;
    Recordset& operator=(const Recordset&) = delete;

    // Prepares and runs the query, restricted to rows whose column
    // conditions[i].first equals the text conditions[i].second, and
    // fetches the first row. True when a row was found.
    bool open(const std::vector<std::pair<std::size_t, std::string>>& conditions = {});
    // Positions the open query on its first row again.
    void fetchFirst();

    const FieldValue& value(std::size_t column) const { return read_[column]; }
    // Sets the value to write back by update().
    void set(std::size_t column, FieldValue value) { edited_[column] = std::move(value); }
    // Writes back the columns set to a value other than the one read. Drops
    // the query first: the update needs only the values read.
    void update();
    // Inserts row (one value per column; NULL ones are left out). Needs the
    // query opened before, for the column types.
    void insert(const std::vector<FieldValue>& row);
    // Drops the query.
    void close() { query_.reset(); }

private:
    struct ColumnBuffer {
        std::array<char, kTextCapacity + 1> text{};
        SQL_TIMESTAMP_STRUCT time{};
        SQLLEN indicator = 0;
    };
    struct ColumnType {
        SQLSMALLINT sqlType = SQL_VARCHAR;
        SQLULEN size = 0;
        SQLSMALLINT digits = 0;
    };
    struct Parameter {
        FieldValue value;
        ColumnType type;
        ColumnKind kind;
    };

    void prepareQuery(const std::string& statement);
    void describeColumns();
    void bindColumns();
    void takeRow();
    void execute(const std::string& statement, std::vector<Parameter>& parameters, bool conflictOnNoRow);
    void requireChangeable() const;

    const OdbcConnection& connection_;
    const DataSourceTraits& traits_;
    std::string table_;
    std::vector<ColumnSpec> columns_;
    std::unique_ptr<OdbcStatement> query_;
    std::vector<ColumnBuffer> buffers_;
    std::vector<ColumnType> types_;
    std::vector<FieldValue> read_;
    std::vector<FieldValue> edited_;
    bool changeable_ = false;
};

}  // namespace fmzt
