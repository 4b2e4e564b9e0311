#!/usr/bin/env bash
# Makes a demo database in a temporary settings folder and takes the three screenshots into OUTDIR,
# offscreen and under the German locale; checks that each is a PNG of a real window.
#   take.sh APP7316_SCREENSHOTS APP7316_ADMIN OUTDIR
set -euo pipefail
tool=${1:?screenshot program}; admin=${2:?app7316-admin}; out=${3:?output folder}
locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$' || { echo "FAIL: no de_DE.UTF-8 locale (scripts/setup.sh --test)" >&2; exit 1; }

tmp=$(mktemp -d /tmp/app7316-shots.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
export XDG_CONFIG_HOME="$tmp/config"
mkdir -p "$XDG_CONFIG_HOME" "$out"
"$admin" set-connection "Provider=SQLite;Data Source=\"$tmp/demo.sqlite\"" >/dev/null
"$admin" init-db >/dev/null
"$admin" seed-demo >/dev/null

rm -f "$out"/form1-mandant.png "$out"/form2-auftragsliste.png "$out"/form3-positionen.png
export QT_QPA_PLATFORM=offscreen LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8 XDG_RUNTIME_DIR="$tmp/run"
mkdir -m 700 "$tmp/run"
# Offscreen Qt warns that it cannot resize or raise windows; harmless.
timeout 60 "$tool" "$out" 2> >(grep -v -e 'propagateSizeHints' -e 'does not support raise' >&2)
for f in form1-mandant form2-auftragsliste form3-positionen; do
  png="$out/$f.png"
  [[ -s "$png" ]] || { echo "FAIL: $png was not written" >&2; exit 1; }
  w=$(od -An -tu1 -j16 -N4 "$png" | awk '{print $1*16777216+$2*65536+$3*256+$4}')
  ((w >= 300)) || { echo "FAIL: $png is only $w pixels wide" >&2; exit 1; }
done
echo "ok: three screenshots in $out"
