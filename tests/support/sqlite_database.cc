#include "sqlite_database.h"

#include <stdexcept>

#include "odbc_config.h"
#include "sql_session.h"
#include "temp_dir.h"

namespace fmzt::test {

std::string sqliteConnectionString(const std::filesystem::path& file) {
    return "Driver=" + sqliteDriverPath() + ";Database=" + file.string() + ";Timeout=10000;";
}

std::filesystem::path createSqliteDatabase(const std::filesystem::path& file) {
    if (std::filesystem::exists(file)) {
        throw std::runtime_error(file.string() + " exists already");
    }
    const auto schema = std::filesystem::path(FMZT_SCHEMA_DIR) / "sqlite.sql";
    SqlSession session(sqliteConnectionString(file));
    session.executeScript(readFile(schema));
    return file;
}

}  // namespace fmzt::test
