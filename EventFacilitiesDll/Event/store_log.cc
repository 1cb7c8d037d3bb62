/*
 * Writes store log texts as debug records under one source file name, each cut to its first
 * kStoreLogCapacity characters.
 */
#include "Event/store_log.h"

#include "pcm.h"

namespace fmzt {

namespace {
constexpr const char* kStoreSourceFile = "EventFacilitiesDll/Event";
}

std::string cutForLog(std::string_view text) {
    return std::string(text.substr(0, kStoreLogCapacity));
}

void logStoreText(int line, std::string_view text) {
    pin_err_log_msg(PIN_ERR_LEVEL_DEBUG, cutForLog(text).c_str(), kStoreSourceFile, line);
}

}  // namespace fmzt
