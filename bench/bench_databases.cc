/*
 * Sets up the benchmark databases. It points the driver manager at a private config directory and
 * installs a config with pooling and an empty source list. It then starts a PostgreSQL server with
 * standard output silenced and creates a second PostgreSQL database with the schema and grants for
 * the writer role. For each of six setups it prefills a database and collects a data source. It
 * finally rewrites the config with every source and pushes the ini timestamps forward so the
 * driver manager reads them again. find looks up a Database by engine and row count.
 */
#include "bench_databases.h"

#include <chrono>
#include <stdexcept>

#include "odbc_config.h"
#include "quiet_stdout.h"
#include "sql_session.h"
#include "sqlite_database.h"

namespace fmzt::bench {
namespace {

constexpr int kSmall = 1000;
constexpr int kLarge = 100000;
// Holds the 10^5-row PostgreSQL data; both 10^3 PostgreSQL setups use
// test::PostgresServer::kDatabase instead.
constexpr const char* kLargePostgresDatabase = "fmzt_large";

const char* const kColumns =
    "(\"EVENT_ID\", \"OBJECT_KEY\", \"OBJECT_NAME\", \"OBJECT_VERB\", \"EVENT_PRIORITY\", \"EVENT_TIME\", "
    "\"EVENT_STATUS\", \"EVENT_COMMENT\")";

// Rows the connector has already taken (status 1): never a pending
// duplicate of a measured event, but in every index and every scan.
std::string sqlitePrefill(int rows) {
    // The recursive CTE yields x from 1 to rows, so rows=3 inserts EVENT_IDs p1, p2, p3 with
    // OBJECT_KEYs k1, k2, k3, all with status '1'.
    return std::string("INSERT INTO TAVO_EVENTS ") + kColumns +
           " WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
           std::to_string(rows) +
           ") SELECT 'p' || x, 'k' || x, 'Account', 'Update', '3', datetime('now', 'localtime'), '1', "
           "'prefilled' "
           "FROM n";
}

std::string postgresPrefill(int rows) {
    // generate_series gives the same x from 1 to rows; LOCALTIMESTAMP(0) drops fractional seconds.
    return std::string("INSERT INTO TAVO_EVENTS ") + kColumns +
           " SELECT 'p' || x, 'k' || x, 'Account', 'Update', '3', LOCALTIMESTAMP(0), '1', 'prefilled' "
           "FROM generate_series(1, " +
           std::to_string(rows) + ") AS x";
}

std::filesystem::path sourceFile(const char* relative) {
    return std::filesystem::path(FMZT_SOURCE_DIR) / relative;
}

// initdb and pg_ctl talk on standard output; the figures go there too.
using tool::QuietStdout;

// The driver manager caches ini files by modification time in seconds; a
// file rewritten in the second it was last read would not be read again.
void markChanged(const std::filesystem::path& dir) {
    // Two seconds ahead puts the new modification time in a later second than any earlier read of
    // the files.
    const auto later = std::filesystem::file_time_type::clock::now() + std::chrono::seconds(2);
    for (const char* file : {"odbcinst.ini", "odbc.ini"}) {
        std::filesystem::last_write_time(dir / file, later);
    }
}

}  // namespace

BenchDatabases::BenchDatabases(bool pooling) : pooling_(pooling) {
    const std::filesystem::path config = dir_.path() / "odbc";
    test::pointDriverManagerAt(config);
    test::installOdbcConfig(config, {pooling, {}});
    {
        QuietStdout quiet;
        server_ = std::make_unique<test::PostgresServer>();
    }
    {
        // CREATE DATABASE goes through the postgres maintenance database, because the target does
        // not exist yet.
        test::SqlSession admin(server_->adminConnectionString("postgres"));
        admin.execute(std::string("CREATE DATABASE ") + kLargePostgresDatabase);
    }
    {
        test::SqlSession admin(server_->adminConnectionString(kLargePostgresDatabase));
        admin.executeScript(test::readFile(sourceFile("schema/postgresql.sql")));
        admin.execute(
            std::string("GRANT SELECT, INSERT, UPDATE, DELETE ON tavo_events, tavo_current_event_id TO ") +
            test::kWriterRole.name);
    }

    // The data sources as shipped (SQLite: the write-ahead log and
    // SyncPragma=NORMAL that fmzt init-db sets up; PostgreSQL: the settings
    // of the operator guide, UseDeclareFetch=0), each at both sizes, and at
    // 10^3 rows the setting each replaced, for the comparison.
    struct Setup {
        bool postgres;
        int rows;
        bool shipped;
    };
    // For each engine, the shipped 10^3 setup comes before the replaced-setting one, so find,
    // which returns the first match, yields the shipped source.
    const Setup setups[] = {{false, kSmall, true}, {false, kLarge, true}, {false, kSmall, false},
                            {true, kSmall, true},  {true, kLarge, true},  {true, kSmall, false}};
    std::vector<test::DataSource> sources;
    for (const Setup& setup : setups) {
        Database d;
        d.postgres = setup.postgres;
        d.prefilledRows = setup.rows;
        // For {true, kSmall, false} this gives the label "pg_declarefetch/1e3" and the DSN
        // "bench_pg_declarefetch_1e3".
        const std::string size = setup.rows == kSmall ? "1e3" : "1e5";
        const std::string variant = setup.shipped    ? ""
                                    : setup.postgres ? "_declarefetch"
                                                     : "_rollbackjournal";
        d.label = std::string(setup.postgres ? "pg" : "sqlite") + variant + "/" + size;
        d.dsn = std::string("bench_") + (setup.postgres ? "pg" : "sqlite") + variant + "_" + size;
        if (setup.postgres) {
            const std::string database =
                setup.rows == kSmall ? test::PostgresServer::kDatabase : kLargePostgresDatabase;
            d.user = test::kWriterRole.name;
            d.password = test::kWriterRole.password;
            d.adminConnectionString = server_->adminConnectionString(database);
            sources.push_back({d.dsn, test::kPostgresDriver,
                               test::postgresAttributes(server_->port(), database, !setup.shipped)});
            // Both 10^3 PostgreSQL sources name the same database, so only the shipped one fills
            // it; filling it twice would leave 2000 rows.
            if (setup.shipped) {
                test::SqlSession admin(d.adminConnectionString);
                admin.execute(postgresPrefill(setup.rows));
                admin.execute("ANALYZE TAVO_EVENTS");
            }
        } else {
            const std::filesystem::path file =
                test::createSqliteDatabase(dir_.path() / ("events" + variant + "_" + size + ".db"));
            d.adminConnectionString = test::sqliteConnectionString(file);
            auto attributes = test::sqliteAttributes(file);
            test::SqlSession admin(d.adminConnectionString);
            if (setup.shipped) {
                attributes.emplace_back("SyncPragma", "NORMAL");
                // Only the shipped SQLite files switch to the write-ahead log, before the prefill;
                // the other variant keeps the rollback journal.
                admin.query("PRAGMA journal_mode=WAL");
            }
            sources.push_back({d.dsn, test::kSqliteDriver, attributes});
            admin.execute(sqlitePrefill(setup.rows));
            // Statistics are gathered after the prefill so they cover the rows already in place.
            admin.execute("ANALYZE");
        }
        databases_.push_back(d);
    }
    // The config is rewritten with all six sources once every database exists.
    test::installOdbcConfig(config, {pooling, sources});
    markChanged(config);
}

BenchDatabases::~BenchDatabases() {
    // Stopping the server is silenced too, since its tools write on standard output.
    QuietStdout quiet;
    server_.reset();
}

const Database& BenchDatabases::find(bool postgres, int prefilledRows) const {
    for (const Database& d : databases_) {
        if (d.postgres == postgres && d.prefilledRows == prefilledRows) {
            return d;
        }
    }
    // Reached when no setup matches, for example a row count other than kSmall or kLarge.
    throw std::runtime_error("no benchmark database with " + std::to_string(prefilledRows) + " rows");
}

}  // namespace fmzt::bench
