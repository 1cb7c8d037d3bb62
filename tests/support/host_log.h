// Reading back the host library's log file in tests: one LogRecord per
// record, in the order written.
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

std::vector<LogRecord> readLogRecords(const std::filesystem::path& logFile);

// The file's text with every record header's time and line number masked,
// for comparison with a kept expected log.
std::string maskedLog(const std::filesystem::path& logFile);

}  // namespace fmzt::test
