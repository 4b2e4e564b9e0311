# The sanitizer settings of the test command's second build (build-asan): ASan with leak
# detection, UBSan with a stack trace; every report ends the process with an error.
#   source scripts/sanitizers.sh [REPORT-DIR]
# With REPORT-DIR every report is written to a file there instead of to standard error, also
# from the programs a test starts (whose output a test may not show); scripts/test.sh fails the
# run when one is written. Library leaks are suppressed in tests/sanitizers/lsan.supp, each with
# its reason.
_san_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
_san_log=""
[[ -n "${1:-}" ]] && _san_log=":log_path=$1/report"
export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1${_san_log}"
export LSAN_OPTIONS="suppressions=$_san_root/tests/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
unset _san_root _san_log
