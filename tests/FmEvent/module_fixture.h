// The module as a host sees it: the built libFmZt.so loaded with dlopen,
// called through its exported handler, in a working directory of its own
// with zenTavo.cnf, event_code.txt and a fresh SQLite event database.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host_log.h"
#include "pcm.h"
#include "sql_session.h"
#include "temp_dir.h"

namespace fmzt::test {

// The connector's own user in every test configuration.
inline constexpr const char* kConnectorUser = "0.0.0.1 /service/zentavo 1 0";
inline constexpr const char* kOtherUser = "0.0.0.1 /service/admin 2 0";

// A request in the flist text form: the object's POID, the user, and
// further lines.
std::string request(const std::string& poid, const std::string& lines = "", const char* user = kOtherUser);

struct Answer {
    pin_errbuf_t ebuf{};
    std::optional<std::string> returned;  // the return flist's text, nullopt for null
    bool isError() const { return ebuf.code != PIN_ERR_NONE; }
};

class ModuleTest : public ::testing::Test {
protected:
    ModuleTest();
    ~ModuleTest() override;

    // Writes the files the module reads on every request.
    void writeRules(const std::string& rules) const;
    // spool, when given, is the value of "event spool".
    void writeConfig(const std::string& dsn, const std::string& logLevel = "3",
                     const std::optional<std::string>& spool = std::nullopt) const;
    // The spool beside the log file, where the module keeps it by default.
    std::filesystem::path spoolFile() const { return work_.path() / "fmzt.log.spool"; }

    // Calls the handler with a request text, objects known to pcm_op, and
    // an error buffer holding what `entry` holds.
    Answer call(const std::string& requestText, const std::vector<std::string>& objects = {},
                int32_t opcode = 1234321, int32_t flags = 0, const pin_errbuf_t& entry = {});

    // TAVO_EVENTS without EVENT_TIME: EVENT_ID, OBJECT_KEY, OBJECT_NAME,
    // OBJECT_VERB, EVENT_PRIORITY, EVENT_STATUS, EVENT_COMMENT, by id.
    std::vector<Row> rows() const;
    SqlSession& database() const;

    std::vector<LogRecord> log() const { return readLogRecords(logFile()); }
    std::filesystem::path logFile() const { return work_.path() / "fmzt.log"; }
    // Whether some record of that level holds the text.
    bool logged(int level, const std::string& text) const;

    const TempDir& work() const { return work_; }

private:
    TempDir work_;
    ScopedCwd cwd_;
    void* module_ = nullptr;
    fm_op_func_t handler_ = nullptr;
};

// The data source every ModuleTest uses; its tables are emptied before
// each test.
inline constexpr const char* kTestDsn = "fmzt_module_test";

}  // namespace fmzt::test
