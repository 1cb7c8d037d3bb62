// One problem that `fmzt check` found in a file, and how it is printed:
//   zenTavo.cnf:7: error: ...       a problem of one line
//   zenTavo.cnf: error: ...         a problem of the whole file (line 0)
// Pure: no I/O.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fmzt::tool {

enum class Severity { kError, kWarning };

struct Finding {
    int line = 0;  // 1-based line of the file; 0 for the whole file
    Severity severity = Severity::kError;
    std::string message;

    bool operator==(const Finding&) const = default;
};

using Findings = std::vector<Finding>;

std::string formatFinding(std::string_view file, const Finding& finding);

// "event_code.txt: 2 errors, 1 warning", or "...: no problems found".
std::string formatSummary(std::string_view file, const Findings& findings);

bool hasError(const Findings& findings);

// In line order, the whole-file findings last; findings of one line keep
// the order in which they were found.
void sortByLine(Findings& findings);

}  // namespace fmzt::tool
