#!/bin/sh
# Installs the Debian packages the project needs when any is missing.
set -eu

packages="cmake g++ clang libgtest-dev libbenchmark-dev unixodbc unixodbc-dev \
libsqliteodbc libsqlite3-dev odbc-postgresql postgresql libfuzzer-14-dev libclang-rt-14-dev libcli11-dev \
dpkg-dev lintian \
prometheus prometheus-node-exporter"

missing=""
for p in $packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

if [ -n "$missing" ]; then
    echo "setup: installing$missing"
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing >/dev/null
fi
