#!/bin/sh
# Runs the killed-server test N times (default 50) and counts how each run
# ended: passed, failed, or crashed (a host process or the test died of a
# signal, which the test reports as a failure naming the status). Every
# run's output is kept in BUILD_DIR/server-killed-RUN.log. Each run kills
# PostgreSQL and MariaDB in turn; FMZT_SERVER=PostgreSQL or MariaDB keeps
# to one.
#
#   tests/reliability/run_server_killed.sh [BUILD_DIR] [N]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/test}" && pwd)
runs="${2:-50}"
test="$build/tests/reliability/reliability_test"
[ -x "$test" ] || { echo "run_server_killed.sh: $test not built" >&2; exit 1; }
passed=0 failed=0 crashed=0 lost=0 events=0 spooled=0
i=1
while [ "$i" -le "$runs" ]; do
  log="$build/server-killed-$i.log"
  rc=0
  (cd "$(dirname "$test")" && "$test" --gtest_filter="*ServerKilledTest.*${FMZT_SERVER:+/$FMZT_SERVER}") >"$log" 2>&1 || rc=$?
  if [ "$rc" -eq 0 ]; then
    passed=$((passed + 1))
  elif [ "$rc" -gt 128 ] || grep -qE 'killed by signal|Sanitizer' "$log"; then
    crashed=$((crashed + 1))
  else
    failed=$((failed + 1))
  fi
  # One line per server killed in the run.
  set -- $(grep -o 'events lost: [0-9]* of [0-9]*, through the spool: [0-9]*' "$log" |
           awk '{ l += $3; e += $5 + 0; s += $9 } END { print l + 0, e + 0, s + 0 }')
  lost=$((lost + $1))
  events=$((events + $2))
  spooled=$((spooled + $3))
  i=$((i + 1))
done
echo "killed-server test, $runs runs: $passed passed, $failed failed, $crashed crashed;" \
     "events lost to the killed server: $lost of $events ($spooled went through the spool)"
[ "$failed" -eq 0 ] && [ "$crashed" -eq 0 ]
