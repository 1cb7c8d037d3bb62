#!/bin/sh
# The demo: from a fresh clone to events recorded by the real module in an
# embedded SQLite database.
#
#   scripts/demo.sh
#
# It installs the packages that are missing (scripts/setup.sh), builds the
# module and the fmzt tool (release, into build/demo), sets up demo/ with
# its own odbc.ini and an event database made by `fmzt init-db`, copies the
# examples there, replays the example requests through the module with
# `fmzt run`, and shows the rows with `fmzt events` and the log's level 1
# records.
#
# Environment:
#   FMZT_BUILD_DIR  use fmzt and libFmZt.so already built there: no package
#                   is installed and nothing is built
#   FMZT_DEMO_DIR   the demo folder (default: demo/ in the checkout); the
#                   demo's own files in it are made afresh on every run
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
demo=${FMZT_DEMO_DIR:-$root/demo}

step() { printf '\n== %s\n' "$*"; }

if [ -n "${FMZT_BUILD_DIR:-}" ]; then
    build=$FMZT_BUILD_DIR
else
    step "Installing what is missing, building into build/demo"
    "$root/scripts/setup.sh"
    build=$root/build/demo
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DFMZT_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" -j "$(nproc)" --target fmzt FmZt >/dev/null
fi
fmzt=$build/tools/fmzt/fmzt
module=$build/EventFacilitiesDll/libFmZt.so
if [ ! -x "$fmzt" ] || [ ! -f "$module" ]; then
    echo "demo: $fmzt or $module is missing" >&2
    exit 1
fi

step "The demo folder: $demo"
mkdir -p "$demo"
demo=$(cd "$demo" && pwd)
rm -rf "$demo/requests"
rm -f "$demo/events.db" "$demo/odbc.ini" "$demo/odbcinst.ini" "$demo/fmzt.log" "$demo/fmzt.log.spool" \
      "$demo/zenTavo.cnf" "$demo/event_code.txt" "$demo/objects.flist"
# The driver manager reads the data sources from here, never from /etc;
# the module finds zenTavo.cnf through ZT_PORTAL_PATH.
export ODBCSYSINI="$demo" ODBCINI="$demo/odbc.ini" ZT_PORTAL_PATH="$demo"
echo "ODBCSYSINI=$ODBCSYSINI ODBCINI=$ODBCINI ZT_PORTAL_PATH=$ZT_PORTAL_PATH"

step "The event database: fmzt init-db --sqlite events.db"
"$fmzt" init-db --sqlite "$demo/events.db"

step "The examples: zenTavo.cnf, event_code.txt, requests/, objects.flist"
cp "$root/examples/event_code.txt" "$root/examples/objects.flist" "$demo/"
cp -R "$root/examples/requests" "$demo/requests"
# The log goes into the demo folder whatever the working directory.
sed -e "s|^log file *=.*|log file = $demo/fmzt.log|" \
    -e "s|^event spool *=.*|event spool = $demo/fmzt.log.spool|" \
    -e "s|^stats folder *=.*|stats folder = $demo/fmzt.log.stats|" "$root/examples/zenTavo.cnf" >"$demo/zenTavo.cnf"
ls "$demo"

step "Replaying the requests through the module: fmzt run"
# The module reads event_code.txt from its working directory.
cd "$demo"
for request in requests/*.flist; do
    sed -n '1s/^# */  /p' "$request"
    if ! out=$("$fmzt" run --module "$module" --objects objects.flist "$request"); then
        printf '%s\n' "$out"
        echo "demo: fmzt run failed on $request" >&2
        exit 1
    fi
    # Only the runner's verdict: the module writes diagnostic lines of its
    # own on standard output.
    printf '%s\n' "$out" | grep -F "$request " | sed 's/^/    /'
done

step "The rows of TAVO_EVENTS: fmzt events"
"$fmzt" events --config "$demo"

step "The spool, where events wait while the database is away: fmzt spool"
"$fmzt" spool --config "$demo"

step "What the module counted, in every host process: fmzt stats"
"$fmzt" stats --config "$demo"

step "The level 1 records of the log: $demo/fmzt.log"
awk '/^\[[0-9-]+ [0-9:]+\] L[0-9] / { show = ($3 == "L1") } show' "$demo/fmzt.log"

step "Where things are"
cat <<EOF
  database       $demo/events.db (data source fmzt_events in $demo/odbc.ini)
  configuration  $demo/zenTavo.cnf
  rules          $demo/event_code.txt
  requests       $demo/requests/ (host objects: $demo/objects.flist)
  log            $demo/fmzt.log
  spool          $demo/fmzt.log.spool (made when an event must wait)
  stats          $demo/fmzt.log.stats/ (one file per host process)

Next, in a shell where the data source can be found:
  export ODBCSYSINI=$demo ODBCINI=$demo/odbc.ini ZT_PORTAL_PATH=$demo
  cd $demo
  # find mistakes in zenTavo.cnf and event_code.txt:
  $fmzt check
  # why a request gives the event it gives, step by step:
  $fmzt explain --objects objects.flist requests/03-account-close.flist
  # the rows again:
  $fmzt events
The operator guide: $root/docs/operator-guide.md
EOF
