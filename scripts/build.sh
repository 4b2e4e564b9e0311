#!/usr/bin/env bash
# Configures and builds into ./build. APP7316_WERROR=ON makes every warning an error (the test command's build).
#   build.sh              ./build (GCC, RelWithDebInfo)
#   build.sh --sanitize   ./build-asan: clang with ASan and UBSan (the test command's second build),
#                         its own folder and cache, so it never rebuilds ./build
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build" extra=()
case "${1:-}" in
  "") ;;
  --sanitize)
    # clang: its sanitizers write every report, UBSan's too, to the file of log_path (GCC's UBSan
    # ignores it beside ASan). The build runs the test executables to list their tests: with the
    # suite's sanitizer settings, so a library's known leak does not fail it.
    out="$root/build-asan"
    extra=(-DAPP7316_SANITIZE=ON)
    [[ -f "$out/CMakeCache.txt" ]] || extra+=(-DCMAKE_CXX_COMPILER=clang++)
    # shellcheck source=sanitizers.sh
    source "$root/scripts/sanitizers.sh" ;;
  *) echo "usage: $0 [--sanitize]" >&2; exit 2 ;;
esac
gen=(-G Ninja)
# An existing build folder keeps the generator it was made with.
[[ -f "$out/CMakeCache.txt" ]] && gen=()
cmake -S "$root" -B "$out" "${gen[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DAPP7316_WERROR="${APP7316_WERROR:-OFF}" "${extra[@]}" >/dev/null
# APP7316_JOBS caps the build's parallel jobs (several builds on one machine).
cmake --build "$out" -j"${APP7316_JOBS:-$(nproc)}"
