// What became of a request's event, as the module loaded into this process
// keeps it in the process's own stats file: how `fmzt run` tells each
// request's outcome without changing the host's answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace fmzt::tool {

// Made before a request, asked after it.
class EventWatch {
public:
    EventWatch();
    // "none", "recorded as row 12", "merged into row 12", "spooled", "not
    // recorded"; "unknown" with the reason when the module keeps no stats
    // file in this process or did not count the request.
    std::string outcome() const;

private:
    uint64_t sequenceBefore_ = 0;
};

}  // namespace fmzt::tool
