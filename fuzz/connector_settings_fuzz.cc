// The configuration reading on any ZT_PORTAL_PATH and any zenTavo.cnf.
//
// Input: the value of ZT_PORTAL_PATH, a line "%%", the file's contents;
// without a "%%" line the whole input is the file and the variable names
// the scratch directory. Every "@" in the variable stands for the scratch
// directory that holds the file. So that no other zenTavo.cnf of the
// machine is ever read, a non-empty entry not starting with "@" is moved
// under "@/elsewhere/", where nothing exists.
//
// The host opens (and creates) the log file that the configuration names,
// so the input never chooses it: "log file" in the contents is made into
// another key, and the last line of the file sets /dev/null. A table that
// is already full drops that line, and the key then counts as missing.
#include <cstdlib>
#include <string>

#include "FmEvent/connector_settings.h"
#include "fuzz_support.h"
#include "infUtilities/text.h"

namespace {

using fmzt::fuzz::require;

constexpr const char* kLogFile = "/dev/null";

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string confinedPathList(const std::string& pathList, const std::string& directory) {
    std::string confined;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(pathList.find(';', start), pathList.size());
        const std::string_view entry = std::string_view(pathList).substr(start, end - start);
        if (!entry.empty() && entry.front() != '@') {
            confined += "@/elsewhere/";
        }
        confined += entry;
        if (end == pathList.size()) {
            break;
        }
        confined += ';';
        start = end + 1;
    }
    return replaceAll(confined, "@", directory);
}

void checkValue(const std::string& value) {
    require(value.size() <= fmzt::TextTable::kCellSize - 1, "a setting holds at most 127 characters");
    require(value.find('=') == std::string::npos, "a setting never holds the separator");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace fmzt::fuzz;
    logEverythingNowhere();
    const std::string directory = scratchDirectory().string();
    std::vector<std::string> parts = cutParts(data, size, 2);
    if (parts.size() == 1) {
        parts.insert(parts.begin(), "@");
    }
    // The variable is a C string: a NUL byte ends it.
    const std::string pathList = confinedPathList(parts[0].c_str(), directory);
    writeFile(scratchDirectory() / "zenTavo.cnf",
              replaceAll(parts[1], "log file", "log_file") + "\nlog file = " + kLogFile + "\n");
    setenv("ZT_PORTAL_PATH", pathList.c_str(), 1);

    const std::shared_ptr<const fmzt::ConnectorSettings> read = fmzt::readConnectorSettings();
    if (!read) {
        return 0;
    }
    const fmzt::ConnectorSettings& settings = *read;
    require(settings.logFile == kLogFile, "only the file's last line names the log file");
    for (const std::string* value :
         {&settings.dsn, &settings.dbUser, &settings.dbPassword, &settings.zentavoId, &settings.logLevel}) {
        checkValue(*value);
    }
    require(pin_err_get_level() == fmzt::decimalValue(settings.logLevel),
            "the log level is the decimal value of \"log level\"");
    const fmzt::TextTable shown = fmzt::shownConfiguration(settings.table);
    for (const fmzt::TextTable::Row& row : shown.rows) {
        require(!fmzt::isEqual(row.cell(0), fmzt::kPasswordKey), "the password's row is left out");
        for (int32_t i = 1; fmzt::isPasswordLikeKey(row.cell(0)) && i < row.columnCount(); ++i) {
            require(row.cell(i) == fmzt::kMaskedValue, "a password-like row shows no value");
        }
    }
    for (const char c : fmzt::dumpTable(shown)) {
        const auto byte = static_cast<unsigned char>(c);
        require(c == '\n' || (byte >= 32 && byte != 127), "the logged table holds no control character");
    }
    return 0;
}
