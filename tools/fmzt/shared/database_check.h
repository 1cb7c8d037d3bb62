// `fmzt check --db`: the event database as the module uses it, seen
// through the configured data source and login. Checks, without changing
// any data, the two tables and their columns, the counter row, the unique
// index of the pending events, and the rights the module uses. Every probe
// that writes runs in a transaction that is rolled back.
#pragma once

#include <string>

#include "finding.h"

namespace fmzt::tool {

struct DatabaseLogin {
    std::string dataSource;
    std::string user;
    std::string password;
};

// The findings about the database, whole-database findings (line 0). A
// connection that fails is one error with the driver's own message, the
// password's text masked wherever it stands.
Findings checkDatabase(const DatabaseLogin& login);

}  // namespace fmzt::tool
