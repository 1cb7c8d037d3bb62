// Log records formatted into a message buffer of fixed capacity: a record
// longer than the buffer is cut, never written past it. Texts from the
// input, the rules or the configuration only ever fill a "%s"; they are
// never used as a format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pcm.h"

namespace fmzt {

// The pipeline formats into 1024 bytes, the constraint evaluator into 2048.
constexpr std::size_t kPipelineMessageSize = 1024;
constexpr std::size_t kEvaluatorMessageSize = 2048;

// Whether the host writes records of this level. A record whose arguments
// cost something to build (a dump, a rendered value) is built only when
// this holds.
// Inline: the quiet path asks it for every step of every constraint.
inline bool isLogged(int32_t level) {
    return level <= pin_err_get_level();
}

// Nothing is formatted when the host would filter the record out.
void logMessage(int32_t level, const char* file, int line, std::size_t capacity, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// A record of one value from the request, the configuration or the rules,
// filling the one "%s" of format as shownInLog shows it; the value is
// escaped only when the level lets the record through.
void logShownValue(int32_t level, const char* file, int line, std::size_t capacity, const char* format,
                   std::string_view value);
// Inline, so that a filtered record costs the level check only.
inline void logShown(int32_t level, const char* file, int line, std::size_t capacity, const char* format,
                     std::string_view value) {
    if (isLogged(level)) {
        logShownValue(level, file, line, capacity, format, value);
    }
}

}  // namespace fmzt
