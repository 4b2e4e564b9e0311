#!/usr/bin/env bash
# Sets up everything, builds, starts a PostgreSQL test server and runs the whole suite: once on the
# plain build (./build-test) and once under ASan and UBSan (./build-asan, scripts/sanitizers.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" --test
"$root/scripts/build.sh" --test
APP7316_WERROR=ON "$root/scripts/build.sh" --sanitize
"$root/scripts/fuzz.sh" build

pgdir=$(mktemp -d /tmp/app7316-pg.XXXXXX)
reports=$(mktemp -d /tmp/app7316-sanitizer.XXXXXX)
cleanup() {
  "$root/scripts/pgbouncer-test.sh" stop "$pgdir/bouncer" || true
  "$root/scripts/pg-test-server.sh" stop "$pgdir" || true
  rm -rf "$pgdir" "$reports"
}
trap cleanup EXIT
# An assignment, so that a server that did not start ends the run here.
pgenv=$("$root/scripts/pg-test-server.sh" start "$pgdir")
eval "$pgenv"
# The pooler of the pooling tests: transaction pooling, 5 server connections for 20 clerks.
pgbenv=$("$root/scripts/pgbouncer-test.sh" start "$pgdir/bouncer" transaction 5)
eval "$pgbenv"

export QT_QPA_PLATFORM=offscreen
jobs=${APP7316_JOBS:-$(nproc)}; ((jobs > 8)) && jobs=8
failed=0
ctest --test-dir "$root/build-test" --output-on-failure --timeout 600 -j"$jobs" || failed=1

# The same suite under the sanitizers, on the same server, except: the fuzz targets (built with
# ASan and UBSan already, by fuzz.sh), the install and package checks (they check the files and
# the package, not the code), and the soak test (it measures the resident size, which ASan's
# quarantine of freed memory makes grow; LeakSanitizer checks for leaks here instead).
echo "== The suite under ASan and UBSan (build-asan)"
(
  # shellcheck source=sanitizers.sh
  source "$root/scripts/sanitizers.sh" "$reports"
  ctest --test-dir "$root/build-asan" --output-on-failure --timeout 600 -j"$jobs" \
    -E '^(fuzz\.|install\.)|SoakTest\.'
) || failed=1
# A report of any process, also one whose test did not look at its exit code, fails the run.
if compgen -G "$reports/report.*" >/dev/null; then
  echo "Sanitizer reports:" >&2
  for f in "$reports"/report.*; do echo "--- $f" >&2; cat "$f" >&2; done
  failed=1
fi
exit "$failed"
