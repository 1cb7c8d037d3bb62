/*
 * Parses the driver manager's ini text line by line into sections, kept in file order with their
 * entries in order, and renders a section back as text. Lookups scan linearly and return the first
 * match regardless of case, so a repeated section or key later in the text is never returned.
 */
#include "ini_text.h"

#include <utility>

#include "infUtilities/text.h"

namespace fmzt::tool {

const std::string* IniSection::value(std::string_view key) const {
    for (const auto& [k, v] : entries) {
        if (isEqualNoCase(k, key)) {
            return &v;
        }
    }
    return nullptr;
}

std::vector<IniSection> parseIni(std::string_view text) {
    std::vector<IniSection> sections;
    while (!text.empty()) {
        // The last line may have no '\n'. In that case npos takes the rest of the text and removes
        // all of it.
        const std::size_t end = text.find('\n');
        std::string line(text.substr(0, end));
        trim(line);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // The test comes after trimming, so an indented comment line is also skipped.
        if (line.empty() || line.front() == ';' || line.front() == '#') {
            continue;
        }
        // For example, "[ FmZt SQLite3 ]" opens the section "FmZt SQLite3" once the name is
        // trimmed.
        if (line.front() == '[' && line.back() == ']') {
            std::string name = line.substr(1, line.size() - 2);
            trim(name);
            sections.push_back({std::move(name), {}});
            continue;
        }
        const std::size_t equals = line.find('=');
        // Entries before any section and lines without '=' are dropped. Only the first '=' splits,
        // so "a=b=c" gives key "a" and value "b=c".
        if (sections.empty() || equals == std::string::npos) {
            continue;
        }
        std::string key = line.substr(0, equals);
        std::string value = line.substr(equals + 1);
        trim(key);
        trim(value);
        sections.back().entries.emplace_back(std::move(key), std::move(value));
    }
    return sections;
}

const IniSection* findSection(const std::vector<IniSection>& sections, std::string_view name) {
    for (const IniSection& section : sections) {
        if (isEqualNoCase(section.name, name)) {
            return &section;
        }
    }
    return nullptr;
}

std::string renderSection(const IniSection& section) {
    // Writes no blanks around '=', whatever blanks the parsed text had.
    std::string out = "[" + section.name + "]\n";
    for (const auto& [key, value] : section.entries) {
        out.append(key).append("=").append(value).append("\n");
    }
    return out;
}

}  // namespace fmzt::tool
