// A fresh SQLite database file holding the event tables of
// schema/sqlite.sql (one row 1 in TAVO_CURRENT_EVENT_ID).
#pragma once

#include <filesystem>
#include <string>

namespace fmzt::test {

// Creates file (which must not exist yet) and returns it.
std::filesystem::path createSqliteDatabase(const std::filesystem::path& file);
// A driver connection string for the file, not through a data source.
std::string sqliteConnectionString(const std::filesystem::path& file);

}  // namespace fmzt::test
