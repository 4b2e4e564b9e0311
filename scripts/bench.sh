#!/usr/bin/env bash
# Builds the benchmarks in Release (./build-release) and runs them all against their C-API floors:
# SQLite, and PostgreSQL on a throw-away server; start-up and the editor's open as the clerk meets it
# under a private Xvfb. Prints the table and writes it to build-release/bench-results.md. Arguments
# go to bench_speed (e.g. --pairs 3). APP7316_BENCH_DISPLAY=:N uses that X server (started by the
# caller) instead of a private one; APP7316_OPEN_SIZES and APP7316_OPEN_PAIRS set bench_open's.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" --test
build="$root/build-release"
gen=(-G Ninja)
[[ -f "$build/CMakeCache.txt" ]] && gen=()
cmake -S "$root" -B "$build" "${gen[@]}" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"${APP7316_JOBS:-$(nproc)}" --target bench_speed bench_startup bench_startup_floor \
  bench_open bench_open_floor app7316

work=$(mktemp -d /tmp/app7316-bench.XXXXXX)
# The server's own folder: the postgres user must be able to enter it (see test.sh).
pgdir=$(mktemp -d /tmp/app7316-pg.XXXXXX)
xpid=""
cleanup() {
  [[ -n "$xpid" ]] && kill "$xpid" 2>/dev/null || true
  "$root/scripts/pg-test-server.sh" stop "$pgdir" || true
  rm -rf "$work" "$pgdir"
}
trap cleanup EXIT
pgenv=$("$root/scripts/pg-test-server.sh" start "$pgdir")   # fails the script when the server does not start
eval "$pgenv"
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"

out="$build/bench-results.md"
{
  echo "Run $(date -u '+%Y-%m-%d %H:%M UTC') on $(nproc) cores: scripts/bench.sh $*"
  echo
  echo "| case | DBMS | size | ours | floor | ratio |"
  echo "|---|---|---:|---:|---:|---:|"
} >"$out"

"$build/bench/speed/bench_speed" --out "$work/speed.md" "$@"
tail -n +3 "$work/speed.md" >>"$out"

if [[ -n "${APP7316_BENCH_DISPLAY:-}" ]]; then
  display=$APP7316_BENCH_DISPLAY
else
  exec 5>"$work/display"
  Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xpid=$!
  for _ in $(seq 1 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
  [[ -s "$work/display" ]] || { echo "Xvfb did not start" >&2; exit 1; }
  display=":$(head -n1 "$work/display")"
fi
DISPLAY="$display" LANG=C.UTF-8 \
  "$build/bench/speed/bench_startup" --app "$build/src/app/app7316" \
  --floor "$build/bench/speed/bench_startup_floor" --out "$out"
# The editor's open in the clerk's locale: the program and its floor each in a fresh process.
DISPLAY="$display" LANG=de_DE.UTF-8 \
  "$build/bench/speed/bench_open" --app "$build/src/app/app7316" \
  --floor "$build/bench/speed/bench_open_floor" --sizes "${APP7316_OPEN_SIZES:-1000,10000,100000,300000}" \
  --pairs "${APP7316_OPEN_PAIRS:-7}" --out "$out"

echo
cat "$out"
