#!/usr/bin/env bash
# Installs what is missing, builds, creates the demo database (SQLite) once and starts App7316 on it.
# The demo keeps its settings in .demo/config, never in the user's own ~/.config.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
# build/: the program, app7316-admin and the manual pages, no tests (scripts/test.sh has build-test/).
"$root/scripts/build.sh"

demo="$root/.demo"
mkdir -p "$demo/config"
chmod 700 "$demo/config"
export XDG_CONFIG_HOME="$demo/config"
admin="$root/build/tools/app7316-admin"
db="$demo/demo.sqlite"

# A value of the connect string, quoted so that blanks and ';' in the path do no harm.
quoted() { local v=${1//\"/\"\"}; printf '"%s"' "$v"; }

if [[ ! -f "$db" ]]; then
  # Built under another name and renamed when complete, so an interrupted run leaves no half demo.
  new="$db.new"
  rm -f "$new" "$new-wal" "$new-shm" "$new-journal"
  "$admin" set-connection "Provider=SQLite;Data Source=$(quoted "$new")" >/dev/null
  "$admin" init-db
  "$admin" seed-demo
  if [[ -e "$new-wal" ]]; then
    echo "error: the demo database was not closed cleanly ($new-wal is left)" >&2
    exit 1
  fi
  mv "$new" "$db"
fi
# Written every time, so a removed .demo/config comes back.
"$admin" set-connection "Provider=SQLite;Data Source=$(quoted "$db")" >/dev/null

if [[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
  echo "error: no display (DISPLAY or WAYLAND_DISPLAY is not set); start App7316 from a desktop session" >&2
  exit 1
fi
exec "$root/build/src/app/app7316"
