#!/usr/bin/env bash
# Configures and builds one of the build folders, each with settings and a cache of its own, so
# that building one never rebuilds another:
#   build.sh [TARGET...]             build/: the program, app7316-admin and the manual pages,
#                                    optimised as Debian builds (-O2), without debug information (a
#                                    first build takes a third less time): what scripts/run.sh
#                                    starts, what `cmake --install` and cpack take
#   build.sh --test [TARGET...]      build-test/: also the tests and benchmarks, warnings as errors
#                                    (the test command's build, GCC, RelWithDebInfo)
#   build.sh --sanitize [TARGET...]  build-asan/: the tests under clang with ASan and UBSan (the test
#                                    command's second build); APP7316_WERROR=ON makes its warnings
#                                    errors
# Without targets it builds all of its folder. APP7316_JOBS caps the parallel jobs (several
# builds on one machine).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
case "${1:-}" in
  --test)
    shift
    out="$root/build-test"
    settings=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DAPP7316_BUILD_TESTS=ON -DAPP7316_WERROR=ON) ;;
  --sanitize)
    shift
    # clang: its sanitizers write every report, UBSan's too, to the file of log_path (GCC's UBSan
    # ignores it beside ASan). The build runs the test executables to list their tests: with the
    # suite's sanitizer settings, so a library's known leak does not fail it.
    out="$root/build-asan"
    settings=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DAPP7316_BUILD_TESTS=ON -DAPP7316_SANITIZE=ON
              -DAPP7316_WERROR="${APP7316_WERROR:-OFF}")
    [[ -f "$out/CMakeCache.txt" ]] || settings+=(-DCMAKE_CXX_COMPILER=clang++)
    # shellcheck source=sanitizers.sh
    source "$root/scripts/sanitizers.sh" ;;
  -*) echo "usage: $0 [--test | --sanitize] [TARGET...]" >&2; exit 2 ;;
  *)
    out="$root/build"
    settings=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG"
              -DAPP7316_BUILD_TESTS=OFF -DAPP7316_WERROR=OFF) ;;
esac
gen=(-G Ninja)
# An existing build folder keeps the generator it was made with.
[[ -f "$out/CMakeCache.txt" ]] && gen=()
cmake -S "$root" -B "$out" "${gen[@]}" "${settings[@]}" >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$out" -j"${APP7316_JOBS:-$(nproc)}" "${targets[@]}"
