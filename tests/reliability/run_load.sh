#!/bin/sh
# Events per second with K = 1, 2, 4 and 8 host processes (`fmzt run`)
# recording into one PostgreSQL database, M requests each, through the
# multi-process load test of tests/reliability. The test checks the
# outcome of every run (identifiers unique, rows + merges = events fired,
# no event lost); the rate it prints is what this script collects.
#
#   tests/reliability/run_load.sh [BUILD_DIR] [M]
#
# BUILD_DIR defaults to build/test (scripts/test.sh builds it).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build="${1:-$root/build/test}"
requests="${2:-100}"
test="$build/tests/reliability/reliability_test"
[ -x "$test" ] || { echo "run_load.sh: $test not built" >&2; exit 1; }
for k in 1 2 4 8; do
  FMZT_LOAD_PROCESSES=$k FMZT_LOAD_REQUESTS=$requests \
    "$test" --gtest_filter=MultiProcessLoad.* >"$build/load-$k.log" 2>&1 ||
    { echo "K=$k: the load test failed, see $build/load-$k.log" >&2; exit 1; }
  grep '^load:' "$build/load-$k.log"
done
