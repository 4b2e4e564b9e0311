#!/usr/bin/env bash
# Configures and builds into ./build. APP7316_WERROR=ON makes every warning an error (the test command's build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
gen=(-G Ninja)
# An existing build folder keeps the generator it was made with.
[[ -f "$root/build/CMakeCache.txt" ]] && gen=()
cmake -S "$root" -B "$root/build" "${gen[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DAPP7316_WERROR="${APP7316_WERROR:-OFF}" >/dev/null
# APP7316_JOBS caps the build's parallel jobs (several builds on one machine).
cmake --build "$root/build" -j"${APP7316_JOBS:-$(nproc)}"
