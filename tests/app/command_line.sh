#!/usr/bin/env bash
# The real program's start without a window: --help and --version print in German and end with 0
# (also without any display, and among other arguments, which are ignored); with no display named,
# or one that does not answer, a German message on stderr and exit code 1, never Qt's abort.
#   command_line.sh APP7316 VERSION
set -uo pipefail
app=${1:?program}; version=${2:?version}
[[ -x "$app" ]] || { echo "FAIL: no program at $app" >&2; exit 1; }

tmp=$(mktemp -d /tmp/app7316-cli.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The program in an environment of only these variables (no display, no settings of the caller).
run() { env -i HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp" LC_ALL=C.UTF-8 "$@" \
          "$app" "${args[@]}" >"$tmp/out" 2>"$tmp/err"; echo $?; }

# case | environment | arguments | exit code | text on stdout | text on stderr
cases=(
  "help||--help|0|Aufruf: app7316|"
  "help short||-h|0|Optionen:|"
  "help among others||datei --unbekannt --help|0|Andere Argumente werden nicht beachtet|"
  "version||--version|0|^app7316 $version\$|"
  "version short||-V|0|^app7316 $version\$|"
  "help first||--help --version|0|Exit-Status|"
  "no display|||1||Keine grafische Oberfläche"
  "no display, other arguments||datei|1||weder DISPLAY noch WAYLAND_DISPLAY"
  "display that does not answer|DISPLAY=$tmp/kein-server:0||1||grafische Oberfläche konnte nicht geöffnet werden"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name envs argline code out err <<<"$c"
  read -r -a args <<<"$argline"
  read -r -a envv <<<"$envs"
  rc=$(run "${envv[@]}")
  [[ $rc == "$code" ]] || fail "$name: exit code $rc, not $code; stderr: $(cat "$tmp/err")"
  if [[ -n $out ]]; then grep -q -- "$out" "$tmp/out" || fail "$name: stdout lacks '$out': $(cat "$tmp/out")"; fi
  if [[ -n $err ]]; then grep -q -- "$err" "$tmp/err" || fail "$name: stderr lacks '$err': $(cat "$tmp/err")"; fi
  if [[ $code == 0 ]]; then
    [[ -s $tmp/err ]] && fail "$name: says something on stderr: $(cat "$tmp/err")"
  else
    [[ -s $tmp/out ]] && fail "$name: says something on stdout: $(cat "$tmp/out")"
    grep -qi -e 'abort' -e 'core dumped' -e 'Reinstalling the application' "$tmp/err" && fail "$name: Qt's abort: $(cat "$tmp/err")"
  fi
done
# The help is German, not an English option parser's.
args=(--help); run >/dev/null
grep -qi -e '^usage' -e '^options' "$tmp/out" && fail "the help is not German: $(cat "$tmp/out")"

((failures == 0)) || { echo "$failures failure(s)" >&2; exit 1; }
echo "ok: --help, --version, no display, a display that does not answer"
