// The exceptions of the database layer. They never leave an EventStore
// operation: the operation that meets one logs its text and fails.
#pragma once

#include <stdexcept>
#include <string>

namespace fmzt {

// An ODBC call that failed (what() is its diagnostic text, sqlstate the
// state of its first record) or an error the store detects itself (empty
// sqlstate).
class DatabaseError : public std::runtime_error {
public:
    explicit DatabaseError(const std::string& text, std::string sqlstate = {})
        : std::runtime_error(text), sqlstate_(std::move(sqlstate)) {}

    const std::string& sqlstate() const { return sqlstate_; }
    // A connection-class SQLSTATE (08xxx): the connection is lost.
    bool connectionLost() const { return sqlstate_.starts_with("08"); }

private:
    std::string sqlstate_;
};

// An optimistic update that hit no row: another writer changed the row
// since it was read. The operation may start over from its query.
class WriteConflict : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

}  // namespace fmzt
