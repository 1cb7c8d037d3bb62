/*
 * Points the host library's logger at a test's file and parses that file back. One regex finds
 * each record header, and the text from there to the next header, or to the end of the file,
 * becomes that record's body. Expected records are compared exactly, or by prefix when their text
 * ends in a blank, and maskedLog uses the same header shape to hide the time and the line number.
 */
#include "host_log.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <stdexcept>

#include "pcm.h"
#include "temp_dir.h"

namespace fmzt::test {
namespace {

const std::regex& recordHeader() {
    // Group 1 is the level digit, group 2 the file name up to the colon and group 3 the line
    // number. The header's own line feed is part of the match, so a body starts on the following
    // line.
    static const std::regex header(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] L(\d) ([^:\n]*):(\d+)\n)");
    return header;
}

}  // namespace

void logEverythingTo(const std::filesystem::path& file) {
    int32_t error = 0;
    pinlog_path_set(file.c_str(), &error);
    if (error != 0) {
        throw std::runtime_error("cannot log to " + file.string());
    }
    pin_err_set_level(PIN_ERR_LEVEL_DEBUG);
}

std::vector<LogRecord> readLogRecords(const std::filesystem::path& logFile) {
    const std::string text = readFile(logFile);
    std::vector<LogRecord> out;
    std::size_t textEnd = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), recordHeader());
         it != std::sregex_iterator(); ++it) {
        // Each new header closes the previous record, whose text runs from the end of its own
        // header to the start of this one.
        if (!out.empty()) {
            out.back().text = text.substr(textEnd, static_cast<std::size_t>(it->position()) - textEnd);
        }
        out.push_back({std::stoi((*it)[1]), (*it)[2], std::stoi((*it)[3]), ""});
        textEnd = static_cast<std::size_t>(it->position() + it->length());
    }
    if (!out.empty()) {
        out.back().text = text.substr(textEnd);
    }
    for (LogRecord& r : out) {
        if (!r.text.empty() && r.text.back() == '\n') {
            r.text.pop_back();
        }
    }
    return out;
}

bool ExpectedRecord::matches(const LogRecord& record) const {
    return record.level == level &&
           (text.ends_with(' ') ? record.text.starts_with(text) : record.text == text);
}

void expectExactRecords(const std::vector<LogRecord>& records, const std::vector<ExpectedRecord>& expected,
                        const std::string& name) {
    ASSERT_EQ(records.size(), expected.size()) << name;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const ExpectedRecord& want = expected[i];
        EXPECT_EQ(records[i].level, want.level) << name << " record " << i;
        if (want.text.ends_with(' ')) {
            EXPECT_TRUE(records[i].text.starts_with(want.text))
                << name << " record " << i << ": " << records[i].text;
        } else {
            EXPECT_EQ(records[i].text, want.text) << name << " record " << i;
        }
    }
}

std::string maskedLog(const std::filesystem::path& logFile) {
    static const std::regex header(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] L(\d) ([^:\n]*):\d+\n)");
    return std::regex_replace(readFile(logFile), header, "[TIME] L$1 $2:LINE\n");
}

}  // namespace fmzt::test
