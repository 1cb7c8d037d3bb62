#!/bin/sh
# Whole-process figures: `fmzt run` from BUILD_DIR playing the host on an
# SQLite data source with the benchmarks' rule table (64 rules, 8
# comparisons three levels down), for one request and for REQUESTS
# requests in one process, quiet (no event) and firing. The cost per
# further request is (time for REQUESTS - time for 1) / (REQUESTS - 1).
#   bench/run_process_bench.sh BUILD_DIR [REQUESTS]   (default 10000)
# BUILD_DIR must hold tools/fmzt/fmzt and EventFacilitiesDll/libFmZt.so,
# e.g. a Release build of another commit, to compare before and after.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
requests="${2:-10000}"

echo "== whole process: fmzt run on SQLite ($requests requests per process)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/odbc" "$work/quiet" "$work/firing"
sqlite3 "$work/events.db" < "$root/schema/sqlite.sql"
driver=$(ls /usr/lib/*/odbc/libsqlite3odbc.so 2>/dev/null | head -1)
printf '[ODBC]\nPooling=No\n\n[SQLite3]\nDriver=%s\n' "$driver" > "$work/odbc/odbcinst.ini"
sqlite3 "$work/events.db" 'PRAGMA journal_mode=WAL' >/dev/null
printf '[bench]\nDriver=SQLite3\nDatabase=%s\nTimeout=7000\nSyncPragma=NORMAL\n' "$work/events.db" > "$work/odbc/odbc.ini"
export ODBCSYSINI="$work/odbc" ODBCINI="$work/odbc/odbc.ini" ZT_PORTAL_PATH="$work"
printf 'ODBC Name = bench\ndb user =\ndb password =\nzentavo id = 0.0.0.1 /service/zentavo 1 0\nlog level = 1\nlog file = %s/fmzt.log\n' \
    "$work" > "$work/zenTavo.cnf"
# The rule table of fmzt_bench: 64 rules, 8 comparisons three levels down.
c='1:0-2:0-3;3 > 0&1:0-2:0-4;3 > 0&1:0-2:0-5;3 > 0&1:0-2:0-6;3 > 0&1:0-2:0-7;3 > 0&1:0-2:0-8;3 > 0&1:0-2:0-9;3 > 0&1:0-2:0-3;3 < 9'
i=0
while [ $i -lt 64 ]; do
    echo "/account | U | 1 | 16 | $c | Account.Update | 3 | rule $i"
    i=$((i + 1))
done > "$work/event_code.txt"
request() { # object id, value of field 3 (9 makes the last constraint fail)
    printf '0 PIN_FLD_POID POID [0] "0.0.0.1 /account %s 3"\n' "$1"
    printf '0 PIN_FLD_USERID POID [0] "0.0.0.1 /service/admin_client 2 0"\n0 1 ARRAY [0]\n1 2 ARRAY [0]\n'
    printf '2 3 ENUM [0] %s\n' "$2"
    for f in 4 5 6 7 8 9; do printf '2 %s ENUM [0] 5\n' $f; done
    printf '0 1 ARRAY [1]\n'
}
i=1
while [ $i -le "$requests" ]; do
    request 1 9 > "$work/quiet/$i.flist"
    request $((i + 1000)) 5 > "$work/firing/$i.flist"
    i=$((i + 1))
done
fmzt="$build/tools/fmzt/fmzt"
module="$build/EventFacilitiesDll/libFmZt.so"
seconds() { # command...: wall seconds it took
    start=$(date +%s.%N)
    (cd "$work" && "$@" > /dev/null)
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}
one=$(seconds "$fmzt" run --module "$module" "$work/quiet/1.flist")
quiet=$(seconds "$fmzt" run --module "$module" "$work"/quiet/*.flist)
firing=$(seconds "$fmzt" run --module "$module" "$work"/firing/*.flist)
printf 'process with 1 request (start, load, 1 request): %.1f ms\n' "$(echo "$one * 1000" | bc -l)"
printf 'per request, no event:  %.3f ms\n' "$(echo "($quiet - $one) * 1000 / ($requests - 1)" | bc -l)"
printf 'per request, event:     %.3f ms\n' "$(echo "($firing - $one) * 1000 / ($requests - 1)" | bc -l)"
printf 'events recorded: %s\n' "$(sqlite3 "$work/events.db" 'SELECT COUNT(*) FROM TAVO_EVENTS')"
