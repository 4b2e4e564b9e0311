#!/usr/bin/env bash
# Takes the README's screenshots of the three windows into docs/: the real program on a fresh demo
# database, offscreen, German locale (double-click company 12, then order 815, click a position).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" --test
"$root/scripts/build.sh" >/dev/null
cmake --build "$root/build" --target app7316_screenshots app7316-admin >/dev/null
bash "$root/tests/screenshots/take.sh" "$root/build/tests/screenshots/app7316_screenshots" \
  "$root/build/tools/app7316-admin" "$root/docs"
