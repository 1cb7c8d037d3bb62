// Checks the text of a zenTavo.cnf the way the module reads it: loaded by
// the module's table loader at "=", the six keys looked up whole and case
// counting with findValue. Pure: text in, findings out, in line order.
// No finding shows a value other than the log level and the connector's
// user, so the database password never appears.
#pragma once

#include <string_view>

#include "finding.h"

namespace fmzt::tool {

Findings checkConfig(std::string_view contents);

}  // namespace fmzt::tool
