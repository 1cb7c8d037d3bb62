#!/bin/sh
# Builds the benchmarks (Release, build/bench) and prints every figure:
#   1. fmzt_bench (without the driver manager's connection pool, as the
#      project's data sources run): recording one event through the store
#      against the floor, the statements of one event in PostgreSQL's log,
#      whole requests and their parts, logging.
#   2. flist_text_bench: parsing the flist text form against a floor.
#   3. Whole-process figures (run_process_bench.sh): `fmzt run` playing the
#      host on an SQLite data source, for one request and for many in one
#      process.
# Extra arguments go to fmzt_bench (e.g. --benchmark_filter=store).
#
# clang builds the Release: gcc 12 at -O2 stops on a false -Wrestrict
# warning inside std::string in host/src/log.cc.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="${FMZT_BENCH_BUILD_DIR:-$root/build/bench}"
requests="${FMZT_BENCH_REQUESTS:-10000}"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DFMZT_BUILD_BENCH=ON \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j 2 --target fmzt_bench flist_text_bench fmzt FmZt

echo "== machine"
echo "cores: $(nproc); cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "memory: $(free -h | awk '/^Mem:/ {print $2}'); date: $(date -u '+%Y-%m-%d %H:%M UTC')"

# The project's data sources run without the driver manager's pool; the
# store keeps its own connection instead.
echo
echo "== fmzt_bench --pooling=no"
"$build/bench/fmzt_bench" --pooling=no "$@"

echo
echo "== flist_text_bench"
"$build/bench/flist_text_bench"

echo
"$root/bench/run_process_bench.sh" "$build" "$requests"
