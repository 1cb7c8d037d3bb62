#!/bin/sh
# Builds the project under AddressSanitizer and UndefinedBehaviorSanitizer
# with the test-only hooks, and runs every test.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="${FMZT_BUILD_DIR:-$root/build/test}"

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DFMZT_SANITIZE=ON -DFMZT_TEST_HOOKS=ON \
      -DFMZT_BUILD_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$(nproc)"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# "long" runs take many minutes.
cd "$build" && ctest --output-on-failure -j "$(nproc)" -LE long "$@"
