#include "test_sources.h"

#include "sqlite_database.h"

namespace fmzt::test {

SourceFolder::SourceFolder() {
    pointDriverManagerAt(dir_.path() / "odbc");
    sqliteFile_ = createSqliteDatabase(dir_.path() / "events.db");
}

void SourceFolder::install(const std::vector<DataSource>& sources) const {
    installOdbcConfig(dir_.path() / "odbc", {false, sources});
}

}  // namespace fmzt::test
