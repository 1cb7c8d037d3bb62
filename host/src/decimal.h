// Whole-text decimal numbers, as the POID and flist text forms write them.
#pragma once

#include <charconv>
#include <optional>
#include <string_view>

namespace cmpin {

// The value of text when all of it is one decimal number that fits in T:
// digits with an optional leading '-' for signed T; no blanks, no '+'.
template <class T>
std::optional<T> parseDecimal(std::string_view text) {
    T value{};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc{} || stop != end) {
        return std::nullopt;
    }
    return value;
}

}  // namespace cmpin
