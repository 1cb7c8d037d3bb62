#!/bin/sh
# Builds the module and its tests under ThreadSanitizer and runs the tests
# that call the module from several threads at once.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/tsan"

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DFMZT_TSAN=ON \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$(nproc)" --target FmEvent_test
"$build/tests/FmEvent/FmEvent_test" --gtest_filter='*Concurrent*'
