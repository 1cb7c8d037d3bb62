#include "finding.h"

#include <algorithm>
#include <climits>

namespace fmzt::tool {

namespace {

// counted(1, "error") gives "1 error" and counted(2, "error") gives "2 errors". Zero also takes
// the plural.
std::string counted(std::size_t count, const char* noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

}  // namespace

std::string formatFinding(std::string_view file, const Finding& finding) {
    std::string out(file);
    if (finding.line > 0) {
        out += ":" + std::to_string(finding.line);
    }
    out += finding.severity == Severity::kError ? ": error: " : ": warning: ";
    return out + finding.message;
}

std::string formatSummary(std::string_view file, const Findings& findings) {
    const auto errors = static_cast<std::size_t>(std::count_if(
        findings.begin(), findings.end(), [](const Finding& f) { return f.severity == Severity::kError; }));
    // Severity has only these two values, so every finding that is not an error is a warning.
    const std::size_t warnings = findings.size() - errors;
    if (findings.empty()) {
        return std::string(file) + ": no problems found";
    }
    return std::string(file) + ": " + counted(errors, "error") + ", " + counted(warnings, "warning");
}

bool hasError(const Findings& findings) {
    return std::any_of(findings.begin(), findings.end(),
                       [](const Finding& f) { return f.severity == Severity::kError; });
}

void sortByLine(Findings& findings) {
    const auto key = [](const Finding& f) { return f.line > 0 ? f.line : INT_MAX; };
    std::stable_sort(findings.begin(), findings.end(),
                     [&key](const Finding& a, const Finding& b) { return key(a) < key(b); });
}

}  // namespace fmzt::tool
