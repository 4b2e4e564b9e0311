#!/usr/bin/env bash
# Configures and builds one of the two build folders, each with settings of its own, so that
# building one never rebuilds the other:
#   build.sh [TARGET...]          build/: the program, app7316-admin and the manual pages, optimised
#                                 as Debian builds (-O2), without debug information (a first build
#                                 takes a third less time): what scripts/run.sh starts, what
#                                 `cmake --install` and cpack take
#   build.sh --test [TARGET...]   build-test/: also the tests and benchmarks, warnings as errors
#                                 (what scripts/test.sh runs)
# Without targets it builds all of its folder. APP7316_JOBS caps the parallel jobs (several
# builds on one machine).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ "${1:-}" == "--test" ]]; then
  shift
  build="$root/build-test"
  settings=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DAPP7316_BUILD_TESTS=ON -DAPP7316_WERROR=ON)
else
  build="$root/build"
  settings=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG"
            -DAPP7316_BUILD_TESTS=OFF -DAPP7316_WERROR=OFF)
fi
gen=(-G Ninja)
# An existing build folder keeps the generator it was made with.
[[ -f "$build/CMakeCache.txt" ]] && gen=()
cmake -S "$root" -B "$build" "${gen[@]}" "${settings[@]}" >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$build" -j"${APP7316_JOBS:-$(nproc)}" "${targets[@]}"
