#!/usr/bin/env bash
# Sets up everything, builds, starts a PostgreSQL test server and runs the whole suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" --test
"$root/scripts/build.sh" --test
"$root/scripts/fuzz.sh" build

pgdir=$(mktemp -d /tmp/app7316-pg.XXXXXX)
cleanup() { "$root/scripts/pg-test-server.sh" stop "$pgdir" || true; rm -rf "$pgdir"; }
trap cleanup EXIT
# An assignment, so that a server that did not start ends the run here.
pgenv=$("$root/scripts/pg-test-server.sh" start "$pgdir")
eval "$pgenv"

export QT_QPA_PLATFORM=offscreen
jobs=${APP7316_JOBS:-$(nproc)}; ((jobs > 8)) && jobs=8
ctest --test-dir "$root/build-test" --output-on-failure --timeout 600 -j"$jobs"
