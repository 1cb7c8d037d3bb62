// The ini files of the ODBC driver manager (odbcinst.ini, odbc.ini) read
// as sections of key = value entries. Section names and keys compare
// without regard to letter case, as the driver manager compares them.
// Pure functions: the files are read and appended to elsewhere, so that
// what an operator wrote there stays as it is.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fmzt::tool {

struct IniSection {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;

    // The value of the first entry with the key, or null.
    const std::string* value(std::string_view key) const;
};

// Lines "[name]" open a section, "key = value" add to the open one (blanks
// around both trimmed); comment lines (";" or "#") and lines before the
// first section are skipped.
std::vector<IniSection> parseIni(std::string_view text);

// The first section with the name, or null.
const IniSection* findSection(const std::vector<IniSection>& sections, std::string_view name);

// "[name]\nkey=value\n...": the form the driver manager reads.
std::string renderSection(const IniSection& section);

}  // namespace fmzt::tool
