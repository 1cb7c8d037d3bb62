#!/bin/sh
# The test command. Two builds, each running every test it has:
#   build/test      clang, AddressSanitizer and UndefinedBehaviorSanitizer,
#                   the test-only fault switch, the fuzz targets' seed runs
#   build/default   the README's hand-build as it stands: the default
#                   compiler (GCC on Debian), Release, no other options
# so that neither compiler breaks unseen. Arguments go to both ctest runs.
#
# FMZT_BUILD_DIR names the sanitizer build's folder (default build/test);
# the default build then goes beside it as <that>-default.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="${FMZT_BUILD_DIR:-$root/build/test}"
default_build="${FMZT_BUILD_DIR:+$build-default}"
default_build="${default_build:-$root/build/default}"

"$root/scripts/setup.sh"
# ccache, where the machine has it, lets the two builds and later runs
# share what was already compiled.
if command -v ccache >/dev/null 2>&1; then
    export CMAKE_C_COMPILER_LAUNCHER="${CMAKE_C_COMPILER_LAUNCHER:-ccache}"
    export CMAKE_CXX_COMPILER_LAUNCHER="${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}"
fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DFMZT_SANITIZE=ON -DFMZT_TEST_HOOKS=ON \
      -DFMZT_BUILD_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$(nproc)"
# A folder keeps the compiler it was first configured with: CC and CXX are
# cleared so that the default build gets the system's default compiler.
env -u CC -u CXX cmake -S "$root" -B "$default_build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$default_build" -j "$(nproc)"

# "long" runs take many minutes.
echo "== tests of $build (clang, sanitizers, fault switch)"
(
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
    export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    cd "$build" && ctest --output-on-failure -j "$(nproc)" -LE long "$@"
)
echo "== tests of $default_build (default compiler and options)"
cd "$default_build" && ctest --output-on-failure -j "$(nproc)" -LE long "$@"
