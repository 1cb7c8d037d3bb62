// Test-only switches of the store, compiled in with FMZT_TEST_HOOKS: the
// fault switch of checkOdbc and a shorter statement timeout.
// Counting starts at the last reset; the switch is process-wide.
#pragma once

#ifdef FMZT_TEST_HOOKS

namespace fmzt {

// The n-th checked ODBC call after this one (1-based) fails with sqlstate
// (five characters, e.g. "08S01" or "HY000"), whatever the call answered.
void failOdbcCall(int n, const char* sqlstate);
// Checked calls since the last reset.
int odbcCallCount();
// Counting from 0 again, no failure armed.
void resetOdbcFaults();
// Every statement of a session connected from now on runs at most this
// long (0: the store's own bound again), so that a test of the bound need
// not wait for it.
void setStatementTimeoutForTests(unsigned seconds);

}  // namespace fmzt

#endif
