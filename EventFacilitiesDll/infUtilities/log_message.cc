/*
 * Formats a record into a buffer of the caller's capacity and passes it to the host log;
 * logShownValue escapes its value first.
 */
#include "infUtilities/log_message.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "infUtilities/text.h"
#include "pcm.h"

namespace fmzt {

void logMessage(int32_t level, const char* file, int line, std::size_t capacity, const char* format, ...) {
    if (!isLogged(level) || capacity == 0) {
        return;
    }
    std::vector<char> buffer(capacity);
    va_list args;
    va_start(args, format);
    // Keeps at most capacity - 1 characters plus the terminator; a zero capacity would leave
    // nothing to terminate.
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);
    pin_err_log_msg(level, buffer.data(), file, line);
}

void logShownValue(int32_t level, const char* file, int line, std::size_t capacity, const char* format,
                   std::string_view value) {
    logMessage(level, file, line, capacity, format, shownInLog(value).c_str());
}

}  // namespace fmzt
