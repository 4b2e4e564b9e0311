#!/usr/bin/env bash
# libFuzzer targets (clang, ASan, UBSan) for the conversions and the connect string.
#   fuzz.sh build                 configure and build into ./build-fuzz
#   fuzz.sh run TARGET SECONDS    one target for SECONDS on the seed corpus (tests/fuzz/corpus/TARGET)
#   fuzz.sh short                 every target for 3 s (the test command runs these through ctest)
#   fuzz.sh long [SECONDS]        every target for SECONDS (default 600), one after the other
# New inputs go to build-fuzz/corpus/TARGET, findings to build-fuzz/findings/; the seed corpus in
# the repository is only read.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build-fuzz"
targets=(val_of_text numeric_text str_of_number to_int32 connect_string locale_number)

build() {
  local gen=(-G Ninja)
  [[ -f "$out/CMakeCache.txt" ]] && gen=()
  CXX=clang++ cmake -S "$root/tests/fuzz" -B "$out" "${gen[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$out" -j"${APP7316_JOBS:-$(nproc)}"
}

run() {
  local target=$1 seconds=$2
  local bin="$out/fuzz_$target"
  [[ -x "$bin" ]] || { echo "error: $bin is missing; run scripts/fuzz.sh build" >&2; exit 1; }
  mkdir -p "$out/corpus/$target" "$out/findings"
  # Qt's own allocations are not ours to judge; our sources and the targets are instrumented.
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
    "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$out/findings/$target-" "$out/corpus/$target" "$root/tests/fuzz/corpus/$target"
}

case "${1:-}" in
  build) build ;;
  run) run "${2:?target}" "${3:?seconds}" ;;
  short) for t in "${targets[@]}"; do run "$t" 3; done ;;
  long) for t in "${targets[@]}"; do run "$t" "${2:-600}"; done ;;
  *) echo "usage: $0 build | run TARGET SECONDS | short | long [SECONDS]" >&2; exit 2 ;;
esac
