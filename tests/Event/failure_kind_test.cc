// Which store failures are final: by SQLSTATE class, with a lost race never
// final however it was reported.
#include "Event/failure_kind.h"

#include <gtest/gtest.h>

namespace fmzt::test {
namespace {

TEST(FailureKindTest, OnlyDataIntegrityAndAccessClassesAreFinal) {
    const struct {
        const char* sqlstate;
        bool conflict;
        bool final;
    } cases[] = {
        {"22001", false, true},  // value too long
        {"22021", false, true},  // byte not valid in the encoding
        {"23502", false, true},  // not null
        {"23505", false, true},  // an identifier stored already
        {"23505", true, false},  // the pending index: another writer won the race
        {"42P01", false, true},  // missing table
        {"42501", false, true},  // no permission
        {"21000", false, true},  {"44000", false, true}, {"08S01", false, false},  // connection lost
        {"HYT00", false, false},                                                   // timeout
        {"40001", false, false},                                                   // serialization failure
        {"57014", false, false},                                                   // statement cancelled
        {"HY000", false, false},  // SQLite's driver, for everything
        {"", false, false},       // the store's own error
        {"22", false, false},     // no SQLSTATE at all
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failureWillNotPass(c.sqlstate, c.conflict), c.final) << c.sqlstate << " " << c.conflict;
    }
}

}  // namespace
}  // namespace fmzt::test
