#!/bin/sh
# Installs this build with `cmake --install` under a temporary prefix and,
# from the installed tree alone: checks where each file went, that the
# module exports its two names and nothing else, and that the installed
# fmzt makes an event database from the installed schema and records an
# event with the installed module.
#   install_test.sh BUILD_DIR
set -eu
build_dir=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() {
    echo "install_test: $*" >&2
    exit 1
}

prefix=$tmp/prefix
cmake --install "$build_dir" --prefix "$prefix" >"$tmp/install.log" 2>&1 || {
    cat "$tmp/install.log"
    fail "cmake --install failed"
}

fmzt=$prefix/bin/fmzt
module=$(find "$prefix" -name libFmZt.so)
share=$prefix/share/fmzt
for file in "$fmzt" "$module" "$(dirname "$module")/libcmpin.so" "$share/schema/sqlite.sql" \
            "$share/schema/postgresql.sql" "$share/examples/zenTavo.cnf" "$share/examples/event_code.txt" \
            "$prefix/share/doc/fmzt/README.md" "$prefix/share/doc/fmzt/docs/operator-guide.md"; do
    [ -f "$file" ] || fail "nothing installed at $file"
done

exported=$(nm -D --defined-only "$module" | awk '$2 == "T" { print $3 }' | sort | tr '\n' ' ')
[ "$exported" = "fm_zt_pol_config_func op_zt_pol_custom_opcode " ] ||
    fail "the module exports: $exported"
# Nothing installed may point back into the build tree.
for binary in "$fmzt" "$module"; do
    if readelf -d "$binary" | grep -E 'RPATH|RUNPATH' | grep -qF "$build_dir"; then
        fail "$binary still looks for libraries in $build_dir"
    fi
done

work=$tmp/work
mkdir "$work"
cd "$work"
export ODBCSYSINI="$work" ODBCINI="$work/odbc.ini" ZT_PORTAL_PATH="$work"
cp "$share/examples/event_code.txt" "$share/examples/objects.flist" .
sed "s|^log file *=.*|log file = $work/fmzt.log|" "$share/examples/zenTavo.cnf" >zenTavo.cnf

out=$("$fmzt" init-db --sqlite "$work/events.db" 2>&1) || fail "init-db failed: $out"
printf '%s\n' "$out" | grep -qF "schema $share/schema/sqlite.sql" || fail "init-db did not use $share/schema: $out"

request=$share/examples/requests/01-account-create.flist
out=$("$fmzt" run --module "$module" --objects objects.flist "$request" 2>&1) || fail "run failed: $out"
printf '%s\n' "$out" | grep -qF "$request ok {}" || fail "run did not record: $out"
out=$("$fmzt" events 2>&1) || fail "events failed: $out"
printf '%s\n' "$out" | grep -q "Customer" || fail "events does not show the event: $out"
