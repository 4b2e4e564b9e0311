#!/usr/bin/env bash
# Takes the README's screenshots of the three windows into docs/: the real program on a fresh demo
# database, offscreen, German locale (double-click company 12, then order 815, click a position).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" --test
# The screenshot driver is a test target: the test command's build folder.
"$root/scripts/build.sh" --test app7316_screenshots app7316-admin >/dev/null
bash "$root/tests/screenshots/take.sh" "$root/build-test/tests/screenshots/app7316_screenshots" \
  "$root/build-test/tools/app7316-admin" "$root/docs"
