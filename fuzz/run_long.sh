#!/bin/sh
# Runs every fuzz target for SECONDS each (default 60), in the test build
# that scripts/test.sh configures (or FMZT_BUILD_DIR).
#
#   fuzz/run_long.sh [SECONDS]
#
# What a target learns is kept in <build>/fuzz/work/<target>/ and grows
# from one run to the next; the seed corpus in fuzz/corpus/ is only read.
# A finding (crash-*, leak-*, timeout-*, oom-*) is written to
# <build>/fuzz/findings/ and makes the script end with status 1; replay it
# with <build>/fuzz/<target>_fuzz <file>.
set -eu
seconds="${1:-60}"
root=$(cd "$(dirname "$0")/.." && pwd)
build="${FMZT_BUILD_DIR:-$root/build/test}"
targets="flist_text table connector_settings constraint pipeline spool_file"

if [ ! -f "$build/CMakeCache.txt" ]; then
    echo "run_long: no build in $build; run scripts/test.sh first (or set FMZT_BUILD_DIR)" >&2
    exit 2
fi
cmake --build "$build" -j "$(nproc)" --target $(for t in $targets; do printf '%s_fuzz ' "$t"; done)

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
findings="$build/fuzz/findings"
mkdir -p "$findings"
failed=""
for t in $targets; do
    work="$build/fuzz/work/$t"
    mkdir -p "$work"
    echo "run_long: $t for $seconds s"
    # stdout closed: the module's diagnostic lines would only slow it down.
    if ! "$build/fuzz/${t}_fuzz" -max_total_time="$seconds" -timeout=10 -close_fd_mask=1 \
            -print_final_stats=1 -artifact_prefix="$findings/$t-" "$work" "$root/fuzz/corpus/$t"; then
        failed="$failed $t"
    fi
done
if [ -n "$failed" ]; then
    echo "run_long: findings from:$failed (see $findings)" >&2
    exit 1
fi
echo "run_long: no findings"
