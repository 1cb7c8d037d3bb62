#include "host_log.h"

#include <regex>

#include "temp_dir.h"

namespace fmzt::test {
namespace {

const std::regex& recordHeader() {
    static const std::regex header(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] L(\d) ([^:\n]*):(\d+)\n)");
    return header;
}

}  // namespace

std::vector<LogRecord> readLogRecords(const std::filesystem::path& logFile) {
    const std::string text = readFile(logFile);
    std::vector<LogRecord> out;
    std::size_t textEnd = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), recordHeader()); it != std::sregex_iterator();
         ++it) {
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

std::string maskedLog(const std::filesystem::path& logFile) {
    static const std::regex header(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] L(\d) ([^:\n]*):\d+\n)");
    return std::regex_replace(readFile(logFile), header, "[TIME] L$1 $2:LINE\n");
}

}  // namespace fmzt::test
