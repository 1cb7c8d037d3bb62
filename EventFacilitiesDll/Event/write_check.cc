/*
 * Raises DatabaseError for a read-only data source or an unexpected affected-row count, and
 * WriteConflict when an update of the row as read hits none.
 */
#include "Event/write_check.h"

#include "Event/database_error.h"

namespace fmzt {

void requireWritable(const DataSourceTraits& traits, const std::string& table) {
    if (traits.readOnly) {
        throw DatabaseError("the rows of " + table + " cannot be changed through this data source\n");
    }
}

void requireOneRowChanged(SQLLEN rows, const std::string& table, Change change) {
    if (rows == 0 && change == Change::UpdateAsRead) {
        throw WriteConflict("the row of " + table + " was changed by another writer since it was read\n");
    }
    // An insert that changed 0 rows, or any change of 2 or more rows, lands here.
    if (rows != 1 && rows != -1) {
        throw DatabaseError(std::to_string(rows) + " rows of " + table + " affected where 1 was expected\n");
    }
}

}  // namespace fmzt
