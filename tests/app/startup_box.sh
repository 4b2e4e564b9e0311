#!/usr/bin/env bash
# Starts the real program under Xvfb with a settings folder that holds no usable connect string:
# the "Nicht möglich" box must appear, the company window must not, Return closes the box and the
# program ends with exit code 1 (it could not start). Arguments other than --help and --version
# change nothing: the case ignored-arguments is nothing-stored with some.
#   startup_box.sh APP7316 nothing-stored|closed-port|ignored-arguments
set -uo pipefail
app=${1:?program}; case_=${2:?case}

fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in Xvfb xdotool xauth; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh --test installs it)"
done
[[ -x "$app" ]] || fail "no program at $app"

tmp=$(mktemp -d /tmp/app7316-e2e.XXXXXX)
xpid=""; apid=""
cleanup() {
  [[ -n "$apid" ]] && kill "$apid" 2>/dev/null
  [[ -n "$xpid" ]] && kill "$xpid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

export XDG_CONFIG_HOME="$tmp/config"
# Nor a system-wide file of this machine (/etc/xdg/Borvane.conf).
export XDG_CONFIG_DIRS="$tmp/system"
mkdir -p "$XDG_CONFIG_HOME"
args=()
case "$case_" in
  nothing-stored) ;;
  ignored-arguments) args=(--unbekannt datei.txt) ;;
  closed-port)
    # Port 1 on loopback: nothing listens there.
    printf '[App7316]\nConnectStringADO="Provider=PostgreSQL;Host=127.0.0.1;Port=1;Database=app7316;User ID=app7316;Password=x"\n' \
      > "$XDG_CONFIG_HOME/Borvane.conf"
    chmod 600 "$XDG_CONFIG_HOME/Borvane.conf" ;;
  *) fail "unknown case $case_" ;;
esac

# Xvfb picks a free display itself and writes its number to fd 3.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xpid=$!
for _ in $(seq 1 100); do [[ -s "$tmp/display" ]] && break; sleep 0.1; done
[[ -s "$tmp/display" ]] || fail "Xvfb did not start: $(cat "$tmp/xvfb.log")"
export DISPLAY=":$(head -n1 "$tmp/display")"
export QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8
unset QT_QPA_PLATFORMTHEME

"$app" "${args[@]}" >"$tmp/app.log" 2>&1 &
apid=$!

box=$(timeout 30 xdotool search --sync --name '^Nicht möglich$' 2>/dev/null | head -n1)
[[ -n "$box" ]] || fail "no window 'Nicht möglich' appeared; program output: $(cat "$tmp/app.log")"
if xdotool search --name 'Auswahl - Mandant' >/dev/null 2>&1; then fail "the company window appeared"; fi

xdotool windowfocus --sync "$box" 2>/dev/null || true
sleep 0.2
xdotool key --clearmodifiers Return

for _ in $(seq 1 100); do kill -0 "$apid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$apid" 2>/dev/null && fail "the program still runs after Return"
wait "$apid"; rc=$?
apid=""
if xdotool search --name 'Auswahl - Mandant' >/dev/null 2>&1; then fail "the company window appeared"; fi
[[ $rc -eq 1 ]] || fail "exit code $rc, not 1; program output: $(cat "$tmp/app.log")"
echo "ok: $case_"
