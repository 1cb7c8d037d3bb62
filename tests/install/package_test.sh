#!/bin/sh
# Builds the Debian package of this build, checks its control fields and
# has lintian check it, then unpacks it into a temporary root and, from the
# unpacked tree alone, makes an event database, records an event with the
# packaged module and lists it.
#   package_test.sh BUILD_DIR
set -eu
build_dir=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() {
    echo "package_test: $*" >&2
    exit 1
}

(cd "$build_dir" && cpack -G DEB -B "$tmp/package" >"$tmp/cpack.log" 2>&1) || {
    cat "$tmp/cpack.log"
    fail "cpack -G DEB failed"
}
set -- "$tmp"/package/*.deb
[ -f "$1" ] || fail "cpack made no .deb"
deb=$1

# The control fields: what it links, what it recommends, the version.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libodbc2 libodbcinst2 libsqlite3-0 libstdc++6 libc6; do
    printf '%s\n' "$depends" | grep -q "$library" || fail "Depends lacks $library: $depends"
done
recommends=$(dpkg-deb -f "$deb" Recommends)
for driver in libsqliteodbc odbc-postgresql odbc-mariadb; do
    printf '%s\n' "$recommends" | grep -q "$driver" || fail "Recommends lacks $driver: $recommends"
done
version=$(dpkg-deb -f "$deb" Version)
[ -n "$version" ] || fail "no Version"

# Errors fail the test; warnings (no manual page, unversioned libraries)
# are accepted.
lintian --fail-on error "$deb" >"$tmp/lintian.log" 2>&1 || {
    cat "$tmp/lintian.log"
    fail "lintian reports errors"
}

root=$tmp/root
dpkg-deb -x "$deb" "$root"
fmzt=$root/usr/bin/fmzt
module=$(find "$root" -name libFmZt.so)
share=$root/usr/share/fmzt
for file in "$fmzt" "$module" "$share/schema/sqlite.sql" "$share/examples/event_code.txt" \
            "$root/usr/share/doc/fmzt/README.md" "$root/usr/share/doc/fmzt/copyright"; do
    [ -f "$file" ] || fail "the package lacks $file"
done
"$fmzt" --version | grep -qx "fmzt $version" || fail "fmzt --version is not $version"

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
printf '%s\n' "$out" | grep -Eq '^1 +[0-9-]+ [0-9:.]+ +Customer +Created +0\.0\.0\.1 /account 1001 ' ||
    fail "events does not show the event: $out"
