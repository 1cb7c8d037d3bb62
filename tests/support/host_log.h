// The host library's log file in tests: pointed at a file of the test's
// own, and read back as one LogRecord per record, in the order written.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace fmzt::test {

struct LogRecord {
    int level = 0;
    std::string file;  // the source file name the record carries
    int line = 0;
    std::string text;  // without the line feed the logger ends it with
};

// Sends the host's records of every level to file (appended to); throws
// std::runtime_error when the file cannot be opened. The level stays
// until the test sets it back.
void logEverythingTo(const std::filesystem::path& file);

std::vector<LogRecord> readLogRecords(const std::filesystem::path& logFile);

// A record a test expects. A text ending in a blank is the label of a
// value logged after it (a flist dump, say) and matches every text that
// starts with it.
struct ExpectedRecord {
    int level = 0;
    std::string text;

    bool matches(const LogRecord& record) const;
};

// Records a test failure, naming `name` and the record's place, unless the
// records are the expected ones in that order, no more.
void expectExactRecords(const std::vector<LogRecord>& records, const std::vector<ExpectedRecord>& expected,
                        const std::string& name);

// The file's text with every record header's time and line number masked,
// for comparison with a kept expected log.
std::string maskedLog(const std::filesystem::path& logFile);

}  // namespace fmzt::test
