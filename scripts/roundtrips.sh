#!/usr/bin/env bash
# Round trips and wall time of each clerk action on PostgreSQL: the real component and a minimal
# libpq floor through bench/roundtrips/roundtrip-proxy.py, which delays each direction by 0, 1, 5
# and 20 ms (or the delays given). Uses a running test server (APP7316_TEST_PG_*), or starts one.
#   scripts/roundtrips.sh [BUILD_DIR] [DELAY_MS...]     (BUILD_DIR default build-test)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-test}
shift || true
pgdir=""
proxy=""
cleanup() {
  [[ -n "$proxy" ]] && kill "$proxy" 2>/dev/null || true
  [[ -n "$pgdir" ]] && { "$root/scripts/pg-test-server.sh" stop "$pgdir" || true; rm -rf "$pgdir"; }
}
trap cleanup EXIT
if [[ -z "${APP7316_TEST_PG_PORT:-}" ]]; then
  pgdir=$(mktemp -d /tmp/app7316-rt-pg.XXXXXX)
  eval "$("$root/scripts/pg-test-server.sh" start "$pgdir")"
fi
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
listen=$(free_port)
control=$(free_port)
coproc PROXY { exec python3 -u "$root/bench/roundtrips/roundtrip-proxy.py" "$listen" "$APP7316_TEST_PG_HOST" \
  "$APP7316_TEST_PG_PORT" "$control"; }
proxy=$PROXY_PID
read -r ready <&"${PROXY[0]}"   # waits for the proxy to listen
[[ "$ready" == ready ]]
"$build/bench/roundtrips/bench_roundtrips" "$listen" "$control" "$@"
