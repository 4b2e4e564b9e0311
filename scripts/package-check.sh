#!/usr/bin/env bash
# Builds the Debian package, makes a fresh Debian 12 root with mmdebstrap from this machine's Debian
# mirror, installs the package there with apt and starts the installed program without settings:
# it must stop at its "Nicht möglich" box. Also checks that the SQL drivers the package pulls in
# load. Needs root (for the chroot) and the network to the mirror; takes a few minutes.
#   package-check.sh [--keep]   --keep leaves the root in the printed folder
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
keep=0
case "${1:-}" in
  "") ;;
  --keep) keep=1 ;;
  *) echo "usage: $0 [--keep]" >&2; exit 2 ;;
esac
[[ $(id -u) -eq 0 ]] || { echo "error: $0 needs root (mmdebstrap and chroot)" >&2; exit 1; }

"$root/scripts/setup.sh" --package-check
"$root/scripts/build.sh" >/dev/null

work=$(mktemp -d /tmp/app7316-package-check.XXXXXX)
cleanup() { if ((keep)); then echo "root kept in $work/root"; else rm -rf "$work"; fi; }
trap cleanup EXIT

(cd "$work" && cpack --config "$root/build/CPackConfig.cmake" -G DEB -B "$work" >/dev/null)
debs=("$work"/app7316_*_amd64.deb)
[[ -f "${debs[0]}" ]] || { echo "error: cpack made no app7316_*_amd64.deb" >&2; exit 1; }
deb=${debs[0]}
echo "== package: $(basename "$deb")"

# The Debian sources this machine's apt uses (other vendors' lists left out).
sources=()
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [[ -f "$f" ]] && grep -qE '^[^#]*/debian(-security)?/?([[:space:]]|$)' "$f" && sources+=("$f")
done
((${#sources[@]})) || { echo "error: no Debian mirror in /etc/apt/sources.list*" >&2; exit 1; }
echo "== mirror: ${sources[*]}"

# What runs inside the fresh root after the package is installed.
cat > "$work/inside.sh" <<'INSIDE'
#!/bin/bash
set -uo pipefail
fail() { echo "FAIL: $*"; exit 1; }
echo "== installed: $(dpkg-query -W -f='${Package} ${Version}' app7316)"
for p in qt6-qpa-plugins libqt6sql6-sqlite libqt6sql6-psql libqt6sql6-odbc odbc-postgresql tdsodbc; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || fail "$p is not installed"
done
echo "== pulled in: qt6-qpa-plugins, the SQLite/PostgreSQL/ODBC drivers, odbc-postgresql, tdsodbc"
command -v app7316 app7316-admin || fail "programs not in PATH"
app7316-admin --version || fail "app7316-admin --version"
app7316 --version || fail "app7316 --version"

export HOME=/tmp/clerk XDG_CONFIG_HOME=/tmp/clerk/.config XDG_RUNTIME_DIR=/tmp/clerk/run LC_ALL=C.UTF-8
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"

# 0. No display at all: a German message and exit code 1, not Qt's abort.
echo "== app7316 without a display"
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM app7316 >/tmp/nodisplay.log 2>&1
rc=$?
sed 's/^/   | /' /tmp/nodisplay.log
[[ $rc -eq 1 ]] && grep -q 'Keine grafische Oberfläche' /tmp/nodisplay.log || fail "without a display: exit $rc"

# 1. No settings, offscreen: the program must sit in its modal box (not end, not crash) and
#    complain about nothing (a missing platform plugin or SQL driver would show here).
echo "== app7316 with no settings, QT_QPA_PLATFORM=offscreen, 10 s"
QT_QPA_PLATFORM=offscreen timeout 10 app7316 >/tmp/offscreen.log 2>&1
rc=$?
sed 's/^/   | /' /tmp/offscreen.log
[[ $rc -eq 124 ]] || fail "the program ended by itself (exit $rc) instead of waiting in its box"
grep -v -e 'propagateSizeHints' /tmp/offscreen.log | grep -qi -e 'could not' -e 'cannot' -e 'not loaded' -e 'error' \
  && fail "the program complained"
echo "ok: still waiting in its first box after 10 s, no complaint"

# 2. The same under a real X server, with the test suite's own script: it finds the box
#    "Nicht möglich" by its title, checks the company window is absent, answers Return and
#    expects exit code 1 (the program could not start).
echo "== app7316 with no settings under Xvfb (tests/app/startup_box.sh)"
bash /root/startup_box.sh /usr/bin/app7316 nothing-stored || fail "startup_box.sh"

# 3. The SQL drivers the package depends on load: SQLite end to end, PostgreSQL and ODBC up to
#    the refused connection (port 1 on loopback: nothing listens).
echo "== app7316-admin on SQLite"
app7316-admin set-connection "Provider=SQLite;Data Source=/tmp/clerk/demo.sqlite" || fail set-connection
app7316-admin init-db || fail init-db
app7316-admin seed-demo || fail seed-demo
app7316-admin check || fail check
echo "== app7316-admin on closed ports (the driver must load and report the refused connection)"
for cs in "Provider=PostgreSQL;Host=127.0.0.1;Port=1;Database=x;User ID=u;Password=geheim" \
          "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=1;Database=x;Uid=u;Pwd=geheim" \
          "Driver={FreeTDS};Server=127.0.0.1;Port=1;Database=x;UID=u;PWD=geheim"; do
  app7316-admin set-connection "$cs" >/dev/null || fail "set-connection $cs"
  out=$(app7316-admin check 2>&1); rc=$?
  echo "   ${cs%%;*}: exit $rc: $out"
  [[ $rc -eq 1 ]] || fail "check should fail"
  grep -qi -e 'not loaded' -e 'nicht geladen' -e "can't open lib" -e 'not found' <<<"$out" && fail "driver missing"
  grep -q geheim <<<"$out" && fail "password shown"
done
echo "== all checks passed"
INSIDE
cp "$root/tests/app/startup_box.sh" "$work/startup_box.sh"

echo "== mmdebstrap bookworm, apt-get install ./$(basename "$deb")"
# The hooks run inside mmdebstrap, which mounts /proc, /sys and /dev for them. Its apt variant
# turns recommends off; a Debian system installs them, so the install turns them on again.
mmdebstrap --quiet --variant=apt --mode=root \
  --customize-hook="copy-in '$deb' '$work/inside.sh' '$work/startup_box.sh' /root" \
  --customize-hook='chroot "$1" apt-get update -qq' \
  --customize-hook='chroot "$1" sh -c "cd /root && DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o APT::Install-Recommends=true ./app7316_*.deb" >"$1/root/apt.log" 2>&1 || { cat "$1/root/apt.log"; exit 1; }' \
  --customize-hook='grep -E "^(Setting up app7316|[0-9]+ upgraded)" "$1/root/apt.log"' \
  --customize-hook='chroot "$1" dpkg-query -W app7316' \
  --customize-hook='chroot "$1" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends xvfb xauth xdotool >/dev/null' \
  --customize-hook='chroot "$1" bash /root/inside.sh' \
  bookworm "$work/root" "${sources[@]}"
