// One statement of the store, prepared once on a connection and run as
// often as the connection lives. Its parameters and result columns are
// bound once to buffers it owns, so a run is only SQLExecute (and, for a
// query, SQLFetch and closing the cursor).
//
// Queries run forward-only and read-only: the first row is fetched into
// the column buffers and the cursor is closed at once; nothing scrolls.
// Changes are searched updates and inserts of the store's own.
//
// Errors raise DatabaseError. A PreparedStatement lives within the
// connection it was made on.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Event/odbc_handles.h"

namespace fmzt {

// Text columns hold at most this many characters.
constexpr std::size_t kTextCapacity = 255;

// A NULL text is nullopt.
using TextValue = std::optional<std::string>;

// How a parameter reaches the data source: a text (SQL_C_CHAR) or a
// timestamp (SQL_C_TYPE_TIMESTAMP), as the SQL type given.
struct ParameterType {
    bool timestamp = false;
    SQLSMALLINT sqlType = SQL_VARCHAR;
    SQLULEN size = kTextCapacity;
    SQLSMALLINT digits = 0;
};

class PreparedStatement {
public:
    // Prepares text with parameters of these types and, for a query,
    // resultColumns text columns. timeoutSeconds 0 leaves the statement
    // without a timeout of its own (the data source bounds it otherwise).
    PreparedStatement(const OdbcConnection& connection, std::string text,
                      std::vector<ParameterType> parameters, std::size_t resultColumns,
                      SQLULEN timeoutSeconds);
    PreparedStatement(const PreparedStatement&) = delete;
    PreparedStatement& operator=(const PreparedStatement&) = delete;

    const std::string& text() const { return text_; }

    // The values of the next run; a NULL text is sent as NULL.
    void setText(std::size_t parameter, const TextValue& value);
    void setTime(std::size_t parameter, const SQL_TIMESTAMP_STRUCT& time);

    // Runs the query and reads its first row; true when there was one.
    // Every column read must fit kTextCapacity characters.
    bool queryFirstRow();
    const TextValue& column(std::size_t index) const { return row_[index]; }

    // Runs a change; the rows it affected (-1: not available).
    SQLLEN change();

private:
    // A value the store sends is at most a rule cell or a POID text; the
    // buffer leaves room for more and refuses what does not fit.
    static constexpr std::size_t kParameterCapacity = 1024;

    struct ParameterBuffer {
        std::array<char, kParameterCapacity> text{};
        SQL_TIMESTAMP_STRUCT time{};
        SQLLEN indicator = SQL_NULL_DATA;
    };
    struct ColumnBuffer {
        std::array<char, kTextCapacity + 2> text{};
        SQLLEN indicator = SQL_NULL_DATA;
    };

    void execute();

    std::string text_;
    OdbcStatement statement_;
    std::vector<ParameterBuffer> parameters_;
    std::vector<ColumnBuffer> columns_;
    std::vector<TextValue> row_;
};

}  // namespace fmzt
