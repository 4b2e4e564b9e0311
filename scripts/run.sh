#!/usr/bin/env bash
# Sets up everything, creates the demo database (SQLite) and starts App7316 on it.
# The demo keeps its settings in .demo/config, never in the user's own ~/.config.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"

demo="$root/.demo"
mkdir -p "$demo/config"
export XDG_CONFIG_HOME="$demo/config"
admin="$root/build/tools/app7316-admin"
if [[ ! -f "$demo/demo.sqlite" ]]; then
  "$admin" set-connection "Provider=SQLite;Data Source=$demo/demo.sqlite"
  "$admin" init-db
  "$admin" seed-demo
fi
exec "$root/build/src/app/app7316"
