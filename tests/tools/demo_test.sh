#!/bin/sh
# Runs scripts/demo.sh against binaries already built and checks that the
# example requests left the expected rows and log records.
#   demo_test.sh SOURCE_DIR BUILD_DIR
set -eu
source_dir=$1
build_dir=$2
demo=$(mktemp -d)
trap 'rm -rf "$demo"' EXIT

if ! output=$(FMZT_BUILD_DIR="$build_dir" FMZT_DEMO_DIR="$demo" "$source_dir/scripts/demo.sh" 2>&1); then
    printf '%s\n' "$output"
    echo "demo_test: scripts/demo.sh failed" >&2
    exit 1
fi

failed=0
expect() {
    if ! printf '%s\n' "$output" | grep -Eq -- "$1"; then
        echo "demo_test: no line matches: $1" >&2
        failed=1
    fi
}

expect 'the event tables are ready'
expect '^  event spool = '
# Nothing waits: the database took every event.
expect '^the spool .*/fmzt\.log\.spool holds no event$'
for request in 01-account-create 02-account-update-address 03-account-close 05-account-create-unnamed \
               06-service-delete; do
    expect "^    requests/$request\.flist ok \{\}$"
done
# The connector's own change ends the request before any rule: no return flist.
expect '^    requests/04-account-update-by-connector\.flist ok null$'
# Three rows: the close merged into the pending update (priority 3 -> 1),
# and the identifier it was given (3) is used nowhere.
expect "TAVO_EVENTS in data source 'fmzt_events': 3 of 3 rows, newest first"
expect '^4 +[0-9-]+ [0-9:.]+ +Service +Deleted +0\.0\.0\.1 /account 1001 +2 +0 +IP service removed$'
expect '^2 +[0-9-]+ [0-9:.]+ +Customer +Updated +0\.0\.0\.1 /account 1001 +1 +0 +customer data changed$'
expect '^1 +[0-9-]+ [0-9:.]+ +Customer +Created +0\.0\.0\.1 /account 1001 +2 +0 +new customer account$'
# What fmzt stats counted over the six host processes: four events fired,
# three rows, one merge, nothing spooled, waiting or lost.
expect '^fmzt_events +4 +3 +1 +0 +0 +- +0 '
expect '^\[[0-9-]+ [0-9:]+\] L1 EventFacilitiesDll/FmEvent:[0-9]+$'
expect '^do_custom_opcode : start$'
expect 'fmzt check'
expect 'fmzt explain --objects objects.flist requests/03-account-close.flist'

if [ "$failed" -ne 0 ]; then
    printf '%s\n' "$output"
    exit 1
fi
