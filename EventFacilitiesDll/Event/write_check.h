// The checks around every change the store writes. Both raise: a
// DatabaseError, or WriteConflict when another writer changed the row
// since it was read.
#pragma once

#include <sql.h>

#include <string>

#include "Event/store_session.h"

namespace fmzt {

// Refuses a change through a read-only data source.
void requireWritable(const DataSourceTraits& traits, const std::string& table);
// One row (or -1, "count not available") must have been changed; for an
// update of the row as read, none means a conflict.
enum class Change { UpdateAsRead, Insert };
void requireOneRowChanged(SQLLEN rows, const std::string& table, Change change);

}  // namespace fmzt
