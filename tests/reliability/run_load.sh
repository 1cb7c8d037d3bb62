#!/bin/sh
# Events per second with K = 1, 2, 4 and 8 host processes (`fmzt run`)
# recording into one PostgreSQL database, M requests each, at log level L,
# through the multi-process load test of tests/reliability. The test checks
# the outcome of every run (no event lost, no identifier twice, no second
# pending row; at level 3 also rows + merges = events fired); the rate it
# prints is what this script collects.
#
#   tests/reliability/run_load.sh [BUILD_DIR] [M] [L]
#
# BUILD_DIR defaults to build/test (scripts/test.sh builds it); for speed
# figures use a Release build, e.g. build/bench of bench/run_benchmarks.sh
# (cmake --build build/bench --target reliability_test fmzt FmZt), and L=1.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build="${1:-$root/build/test}"
requests="${2:-100}"
level="${3:-3}"
test="$build/tests/reliability/reliability_test"
[ -x "$test" ] || { echo "run_load.sh: $test not built" >&2; exit 1; }
for k in 1 2 4 8; do
  FMZT_LOAD_PROCESSES=$k FMZT_LOAD_REQUESTS=$requests FMZT_LOAD_LOG_LEVEL=$level \
    "$test" --gtest_filter=*MultiProcessLoad.*/PostgreSQL >"$build/load-$k.log" 2>&1 ||
    { echo "K=$k: the load test failed, see $build/load-$k.log" >&2; exit 1; }
  grep '^load:' "$build/load-$k.log"
done
