#!/usr/bin/env bash
# Configures and builds into ./build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
gen=(-G Ninja)
# An existing build folder keeps the generator it was made with.
[[ -f "$root/build/CMakeCache.txt" ]] && gen=()
cmake -S "$root" -B "$root/build" "${gen[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j"$(nproc)"
