#!/bin/sh
# Many host processes, one PostgreSQL database, across a network delay.
# K `fmzt run` processes (log level 1), each recording REQUESTS new events
# into one throwaway PostgreSQL server, through bench/delay_relay holding
# every byte 0 or 500 microseconds each way (0 and 1 ms round trip). For
# each run it prints:
#   events/s        all events over the wall time of the K processes,
#                   start (load, connect) included;
#   trips/event     round trips the relay counted (a client's send after
#                   the server answered), connecting included;
#   retries/event   the counter's conditional updates that changed no row
#                   (another process took the value first), from
#                   pg_stat_statements;
#   p99 ms          99th percentile of the handler's time per request, over
#                   all processes (fmzt run --times);
#   spooled         events that went to the spool ("EVENT SPOOLED").
# Every run checks that each request answered ok and that no event is left
# in a spool.
#
#   bench/run_network_bench.sh BUILD_DIR [REQUESTS [LABEL=MODULE...]]
#
# REQUESTS defaults to 200. BUILD_DIR holds tools/fmzt/fmzt and
# bench/delay_relay (a Release build: cmake --build build/bench --target
# fmzt FmZt delay_relay). The module is BUILD_DIR's
# EventFacilitiesDll/libFmZt.so unless modules are given, e.g.
# before=/path/to/other/build/EventFacilitiesDll/libFmZt.so after=...: then
# every run is made with each module in turn, so that they share the
# machine's load alike. FMZT_NET_K (default "1 2 4 8 16") and
# FMZT_NET_DELAYS_US (default "0 500") override the lists. The server runs
# with fsync off, so that the figures are of the network and the
# statements, not of the disk.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
requests="${2:-200}"
[ $# -gt 2 ] && shift 2 || set -- "this=$build/EventFacilitiesDll/libFmZt.so"
ks="${FMZT_NET_K:-1 2 4 8 16}"
delays="${FMZT_NET_DELAYS_US:-0 500}"
fmzt="$build/tools/fmzt/fmzt"
relay="$build/bench/delay_relay"
for f in "$fmzt" "$relay" "$@"; do
    [ -e "${f#*=}" ] || { echo "run_network_bench.sh: ${f#*=} not built" >&2; exit 1; }
done
bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
driver=$(ls /usr/lib/*/odbc/psqlodbcw.so | head -1)

work=$(mktemp -d)
chmod 755 "$work"
# The server runs as postgres when this script runs as root.
as_owner() {
    if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}
relay_pid=
cleanup() {
    [ -n "$relay_pid" ] && kill "$relay_pid" 2>/dev/null || true
    as_owner "$bin/pg_ctl" -D "$work/data" -w -s -m immediate stop 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

port=25432
while ss -ltn | grep -q ":$port "; do port=$((port + 1)); done
mkdir "$work/data"
[ "$(id -u)" = 0 ] && chown postgres "$work/data"
as_owner "$bin/initdb" -D "$work/data" -U postgres -A trust --locale=C -E UTF8 --no-sync >/dev/null
as_owner "$bin/pg_ctl" -D "$work/data" -l "$work/data/server.log" -w -s -o \
    "-p $port -k $work/data -c listen_addresses=127.0.0.1 -c fsync=off -c synchronous_commit=off -c max_connections=100 -c shared_preload_libraries=pg_stat_statements" \
    start
sql() { psql -X -q -t -A -h 127.0.0.1 -p "$port" -U postgres -d events -c "$1"; }
psql -X -q -h 127.0.0.1 -p "$port" -U postgres -d postgres -c "CREATE DATABASE events"
psql -X -q -h 127.0.0.1 -p "$port" -U postgres -d events -f "$root/schema/postgresql.sql" >/dev/null
sql "CREATE EXTENSION pg_stat_statements"

mkdir "$work/odbc"
printf '[ODBC]\nPooling=No\n\n[PostgreSQL]\nDriver=%s\n' "$driver" > "$work/odbc/odbcinst.ini"
export ODBCSYSINI="$work/odbc" ODBCINI="$work/odbc/odbc.ini"

# Process p records the new events of objects p*100000+1 ... in folder p.
maxk=0
for k in $ks; do [ "$k" -gt "$maxk" ] && maxk=$k; done
p=1
while [ $p -le "$maxk" ]; do
    mkdir -p "$work/host$p/requests"
    echo "/account | C | 11 | 16 | 31;5 equal p3 | Account.Create | 3 | created" > "$work/host$p/event_code.txt"
    printf 'ODBC Name = bench\ndb user = postgres\ndb password =\nzentavo id = 0.0.0.1 /service/zentavo 1 0\nlog level = 1\nlog file = %s/fmzt.log\n' \
        "$work/host$p" > "$work/host$p/zenTavo.cnf"
    i=1
    while [ $i -le "$requests" ]; do
        printf '0 PIN_FLD_POID POID [0] "0.0.0.1 /account %s 0"\n0 PIN_FLD_USERID POID [0] "0.0.0.1 /service/admin 2 0"\n0 11 ARRAY [1]\n1 65 INT [0] 0\n0 31 STR [0] "p3"\n' \
            $((p * 100000 + i)) > "$work/host$p/requests/$(printf '%05d' $i).flist"
        i=$((i + 1))
    done
    p=$((p + 1))
done

echo "== machine"
echo "cores: $(nproc); cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); date: $(date -u '+%Y-%m-%d %H:%M UTC')"
for m in "$@"; do echo "module ${m%%=*}: ${m#*=}"; done
echo "PostgreSQL $(sql 'SHOW server_version'), $requests new events per process"
echo
printf '%-10s %-10s %3s %7s %9s %11s %13s %7s %7s\n' module "round trip" K events "events/s" "trips/event" \
    "retries/event" "p99 ms" spooled
for delay in $delays; do
    for k in $ks; do
        for m in "$@"; do
            label=${m%%=*}
            module=${m#*=}
            sql "TRUNCATE tavo_events; UPDATE tavo_current_event_id SET \"CURRENT_EVENT_ID\" = '1'; SELECT pg_stat_statements_reset()" >/dev/null
            rm -f "$work/relay.out" "$work"/host*/fmzt.log* "$work"/host*/times "$work"/host*/run.out
            "$relay" "$port" "$delay" > "$work/relay.out" &
            relay_pid=$!
            while [ ! -s "$work/relay.out" ]; do sleep 0.05; done
            relay_port=$(head -1 "$work/relay.out")
            printf '[bench]\nDriver=PostgreSQL\nServername=127.0.0.1\nPort=%s\nDatabase=events\nUseDeclareFetch=0\n' \
                "$relay_port" > "$work/odbc/odbc.ini"
            start=$(date +%s.%N)
            hosts=
            p=1
            while [ $p -le "$k" ]; do
                (cd "$work/host$p" && ZT_PORTAL_PATH="$work/host$p" "$fmzt" run --module "$module" \
                    --times "$work/host$p/times" requests/*.flist > run.out 2>&1) &
                hosts="$hosts $!"
                p=$((p + 1))
            done
            # shellcheck disable=SC2086
            wait $hosts || true
            end=$(date +%s.%N)
            kill -TERM "$relay_pid"
            wait "$relay_pid" || true
            relay_pid=
            trips=$(sed -n 's/.*round_trips=\([0-9]*\).*/\1/p' "$work/relay.out")
            events=$((k * requests))
            retries=$(sql "SELECT COALESCE(SUM(calls - rows), 0) FROM pg_stat_statements WHERE query ILIKE 'UPDATE tavo_current_event_id%'")
            spooled=$(cat "$work"/host*/fmzt.log 2>/dev/null | grep -c "EVENT SPOOLED" || true)
            rows=$(sql "SELECT COUNT(*) FROM tavo_events")
            left=$(cat "$work"/host*/run.out | grep '^requests/' | grep -vc " ok " || true)
            p99=$(cat "$work"/host*/times | sort -n | awk '{ t[NR] = $1 } END { i = int(NR * 0.99 + 0.999); print t[i] / 1000 }')
            printf '%-10s %-10s %3s %7s %9.0f %11.2f %13.2f %7.1f %7s\n' "$label" "$(awk "BEGIN { print $delay * 2 / 1000 }") ms" \
                "$k" "$events" "$(echo "$events / ($end - $start)" | bc -l)" "$(echo "$trips / $events" | bc -l)" \
                "$(echo "$retries / $events" | bc -l)" "$p99" "$spooled"
            [ "$left" = 0 ] || { echo "  $left requests did not answer ok:" >&2; cat "$work"/host*/run.out | grep '^requests/' | grep -v " ok " | head -3 >&2; }
            [ "$rows" = "$events" ] || echo "  $rows rows for $events events (the rest is left in the spools)" >&2
        done
    done
done
