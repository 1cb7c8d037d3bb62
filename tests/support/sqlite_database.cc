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
    // Tests run from the build tree; the schema ships in the source tree
    // (named by the build: __FILE__ is relative under ccache's base dir).
    const auto schema = std::filesystem::path(FMZT_SOURCE_DIR) / "schema" / "sqlite.sql";
    SqlSession session(sqliteConnectionString(file));
    session.executeScript(readFile(schema));
    return file;
}

}  // namespace fmzt::test
