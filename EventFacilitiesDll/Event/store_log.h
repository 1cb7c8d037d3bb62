// Log records of the event store: level 3, source file
// "EventFacilitiesDll/Event", at most the first 253 characters of the
// text. Never given the connection string or the password.
#pragma once

#include <string>
#include <string_view>

namespace fmzt {

constexpr std::size_t kStoreLogCapacity = 253;

std::string cutForLog(std::string_view text);
void logStoreText(int line, std::string_view text);

}  // namespace fmzt
