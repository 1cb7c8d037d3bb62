/*
 * Implements the shared fixture: a process-wide SQLite data source registered once under kTestDsn,
 * and a ModuleTest that loads the module for each test, resets the event tables, points
 * ZT_PORTAL_PATH at its work folder and writes a configuration there. call parses the request
 * text, opens a context holding the stored objects, calls the handler found through the module's
 * config function, and turns any returned flist back into text. rows and logged read back what the
 * module left in the database and in the log.
 */
#include "module_fixture.h"

#include <dlfcn.h>

#include <cstdlib>
#include <stdexcept>

#include "host_values.h"
#include "odbc_config.h"
#include "sqlite_database.h"
#include "test_sources.h"

namespace fmzt::test {
namespace {

// What the process shares: the data source and its database.
struct Process {
    // Built on the first call to process() and kept until the process exits, so every test shares
    // one data source and one session.
    SourceFolder folder;
    std::unique_ptr<SqlSession> session;

    Process() {
        // The data source is registered before the session connects through it.
        folder.install({{kTestDsn, kSqliteDriver, sqliteAttributes(folder.sqliteFile())}});
        session = std::make_unique<SqlSession>(sqliteConnectionString(folder.sqliteFile()));
    }
};

Process& process() {
    static Process p;
    return p;
}

}  // namespace

std::string request(const std::string& poid, const std::string& lines, const char* user) {
    // The POID line always comes first, then a USERID line only when user is not null, then lines
    // exactly as given.
    std::string text = "0 PIN_FLD_POID POID [0] \"" + poid + "\"\n";
    if (user != nullptr) {
        text += "0 PIN_FLD_USERID POID [0] \"" + std::string(user) + "\"\n";
    }
    return text + lines;
}

// Each test loads the module afresh, so no connection or identifier
// carries over from an earlier test; unloading runs the store's teardown.
ModuleTest::ModuleTest() : cwd_(work_.path()) {
    // RTLD_NOW resolves every symbol at load, so a missing one fails here rather than during a
    // call. Throwing from the constructor fails the test before its body runs.
    module_ = dlopen(FMZT_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (module_ == nullptr) {
        throw std::runtime_error(std::string("cannot load the module: ") + dlerror());
    }
    auto config = reinterpret_cast<fm_config_func_t>(dlsym(module_, "fm_zt_pol_config_func"));
    // The handler's name comes from the first entry of the table the config function returns
    // rather than from a fixed string.
    handler_ = reinterpret_cast<fm_op_func_t>(dlsym(module_, config()[0].func_name));
    SqlSession& db = database();
    // Events are emptied and the id counter is reset to '1', so each test starts from the same
    // ids.
    db.execute("DELETE FROM TAVO_EVENTS");
    db.execute("DELETE FROM TAVO_CURRENT_EVENT_ID");
    db.execute("INSERT INTO TAVO_CURRENT_EVENT_ID VALUES ('1')");
    // Overwrites any value left by an earlier test; the destructor removes it.
    setenv("ZT_PORTAL_PATH", work_.path().c_str(), 1);
    writeConfig(kTestDsn);
}

ModuleTest::~ModuleTest() {
    dlclose(module_);
    unsetenv("ZT_PORTAL_PATH");
}

void ModuleTest::writeRules(const std::string& rules) const {
    work_.write("event_code.txt", rules);
}

void ModuleTest::writeConfig(const std::string& dsn, const std::string& logLevel,
                             const std::optional<std::string>& spool) const {
    // One "key = value" per line. The event spool line is written only when spool has a value, and
    // the log file lies in the work folder so that log() can read it.
    work_.write("zenTavo.cnf", "ODBC Name = " + dsn +
                                   "\ndb user =\ndb password = s3cret-pw\nzentavo id = " + kConnectorUser +
                                   "\nlog level = " + logLevel + "\nlog file = " + logFile().string() + "\n" +
                                   (spool ? "event spool = " + *spool + "\n" : "") +
                                   // More than the shipped 300 ms: a loaded machine running
                                   // sanitizers must not make the test database look sick.
                                   "database budget = 10000\n");
}

Answer ModuleTest::call(const std::string& requestText, const std::vector<std::string>& objects,
                        int32_t opcode, int32_t flags, const pin_errbuf_t& entry) {
    const FlistPtr in = parseFlist(requestText);
    const pcm_context_t ctx = pcm_context_open();
    for (const std::string& object : objects) {
        pin_errbuf_t ebuf{};
        // The error buffer of each add is local to that add and is not checked.
        pcm_context_add_object(ctx, parseFlist(object).get(), &ebuf);
    }
    cm_nap_connection_t connection{};
    connection.ctx = ctx;
    Answer answer;
    // The handler starts from the given entry buffer, so a test can hand it an error that is
    // already set.
    answer.ebuf = entry;
    pin_flist_t* out = nullptr;
    handler_(&connection, opcode, flags, in.get(), &out, &answer.ebuf);
    // The context is closed once the handler returns, before the returned flist is turned into
    // text.
    pcm_context_close(ctx);
    if (out != nullptr) {
        // A null out leaves returned empty; otherwise the FlistPtr takes the returned flist and
        // releases it after textOf.
        answer.returned = textOf(FlistPtr(out).get());
    }
    return answer;
}

SqlSession& ModuleTest::database() const {
    return *process().session;
}

std::vector<Row> ModuleTest::rows() const {
    // Tests index rows by this column order, 0 to 6. The cast sorts ids as numbers, so "10" comes
    // after "9".
    return database().query(
        "SELECT EVENT_ID, OBJECT_KEY, OBJECT_NAME, OBJECT_VERB, EVENT_PRIORITY, EVENT_STATUS, EVENT_COMMENT "
        "FROM TAVO_EVENTS ORDER BY CAST(EVENT_ID AS INTEGER)");
}

bool ModuleTest::logged(int level, const std::string& text) const {
    // True at the first record of that exact level whose text contains the fragment anywhere.
    for (const LogRecord& r : log()) {
        if (r.level == level && r.text.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace fmzt::test
