#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR under /usr and checks what a Debian desktop expects
# there: the programs, the desktop entry (desktop-file-validate; StartupWMClass equal to the
# WM_CLASS that the installed program's windows really carry, and the window icon), the hicolor
# icons, the AppStream metadata (appstreamcli validate, its screenshots installed too), the manual
# pages (man --warnings), the German guide with its screenshots (not the developers' README), the
# schema scripts; then the uninstall target removes all of it.
#   install_check.sh BUILD_DIR VERSION
set -uo pipefail
build=${1:?build folder}; version=${2:?version}
app_id=de.borvane.app7316

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
die() { echo "FAIL: $*" >&2; exit 1; }
for tool in desktop-file-validate appstreamcli man xprop xdotool Xvfb; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/setup.sh --test installs it)"
done

tmp=$(mktemp -d /tmp/app7316-install.XXXXXX)
xpid=""; apid=""
cleanup() {
  [[ -n "$apid" ]] && kill "$apid" 2>/dev/null
  [[ -n "$xpid" ]] && kill "$xpid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

DESTDIR="$tmp/dest" cmake --install "$build" --prefix /usr >"$tmp/install.log" 2>&1 \
  || die "cmake --install failed: $(cat "$tmp/install.log")"
usr="$tmp/dest/usr"

# What a user and the desktop look for, by path.
for f in bin/app7316 bin/app7316-admin; do
  [[ -f "$usr/$f" && -x "$usr/$f" ]] || fail "$f is not an installed program"
done
desktop="$usr/share/applications/$app_id.desktop"
metainfo="$usr/share/metainfo/$app_id.metainfo.xml"
expected=(
  "$desktop" "$metainfo"
  "$usr/share/icons/hicolor/scalable/apps/$app_id.svg"
  "$usr/share/icons/hicolor/48x48/apps/$app_id.png"
  "$usr/share/icons/hicolor/256x256/apps/$app_id.png"
  "$usr/share/man/man1/app7316.1.gz" "$usr/share/man/man1/app7316-admin.1.gz"
  "$usr/share/doc/app7316/benutzerhandbuch.md" "$usr/share/doc/app7316/copyright" "$usr/share/doc/app7316/changelog.gz"
)
for dbms in sqlite postgresql sqlserver; do
  expected+=("$usr/share/app7316/sql/$dbms/schema.sql" "$usr/share/app7316/sql/$dbms/positions.sql")
done
# SQLite has no rights to grant.
expected+=("$usr/share/app7316/sql/postgresql/grants.sql" "$usr/share/app7316/sql/sqlserver/grants.sql")
for f in "${expected[@]}"; do [[ -s "$f" ]] || fail "missing or empty: ${f#"$tmp/dest"}"; done

# Icons: the PNG sizes their folders promise (width and height from the IHDR chunk).
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{printf "%dx%d", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}'; }
for size in 48 256; do
  f="$usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
  [[ -f "$f" ]] && [[ $(png_size "$f") == "${size}x${size}" ]] || fail "$f is not ${size}x${size}: $(png_size "$f")"
done
grep -q '<svg' "$usr/share/icons/hicolor/scalable/apps/$app_id.svg" || fail "the scalable icon is no SVG"

# Desktop entry.
if [[ -f "$desktop" ]]; then
  out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
  [[ -z "$out" ]] || fail "desktop-file-validate says: $out"
  key() { sed -n "s/^$1=//p" "$desktop" | head -n1; }
  [[ $(key Type) == Application ]] || fail "Type=$(key Type)"
  [[ $(key Categories) == "Office;" ]] || fail "Categories=$(key Categories)"
  [[ $(key Name) == *Auftragspositionen* ]] || fail "Name is not the German name: $(key Name)"
  [[ $(key Comment) == *Positionen*Aufträge* ]] || fail "Comment is not the German comment: $(key Comment)"
  [[ -x "$usr/bin/$(key Exec)" ]] || fail "Exec=$(key Exec) is not an installed program"
  [[ $(key Icon) == "$app_id" ]] || fail "Icon=$(key Icon), the installed icons are named $app_id"
  wm_class=$(key StartupWMClass)
fi

# The installed program with no settings stops at its "Nicht möglich" box: that window shows the
# WM_CLASS the desktop matches against StartupWMClass, and the icon of every window.
export XDG_CONFIG_HOME="$tmp/config" XDG_CONFIG_DIRS="$tmp/system"; mkdir -p "$XDG_CONFIG_HOME"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xpid=$!
for _ in $(seq 1 100); do [[ -s "$tmp/display" ]] && break; sleep 0.1; done
[[ -s "$tmp/display" ]] || die "Xvfb did not start: $(cat "$tmp/xvfb.log")"
export DISPLAY=":$(head -n1 "$tmp/display")" QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8
unset QT_QPA_PLATFORMTHEME
"$usr/bin/app7316" >"$tmp/app.log" 2>&1 &
apid=$!
box=$(timeout 30 xdotool search --sync --name '^Nicht möglich$' 2>/dev/null | head -n1)
if [[ -z "$box" ]]; then
  fail "the installed program showed no 'Nicht möglich' box: $(cat "$tmp/app.log")"
else
  class=$(xprop -id "$box" WM_CLASS | sed -n 's/^WM_CLASS(STRING) = "\([^"]*\)", "\([^"]*\)"$/\2/p')
  [[ -n "$class" && "$class" == "${wm_class:-}" ]] || fail "StartupWMClass=${wm_class:-} but the window's class is '$class'"
  xprop -id "$box" _NET_WM_ICON | grep -q 'Icon (48 x 48)' || fail "the window carries no 48x48 icon"
fi

# AppStream metadata.
if [[ -f "$metainfo" ]]; then
  out=$(appstreamcli validate --no-net --pedantic "$metainfo" 2>&1) || fail "appstreamcli validate: $out"
  grep -q "<id>$app_id</id>" "$metainfo" || fail "metainfo id is not $app_id"
  grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" || fail "metainfo launchable"
  grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo has no release $version (the project version)"
  # Each screenshot is one of the installed pictures, with that picture's size.
  shots=$(sed -n 's|.*<image type="source" width="\([0-9]*\)" height="\([0-9]*\)">https://[^<]*/\([^/<]*\.png\)</image>.*|\3 \1x\2|p' "$metainfo")
  [[ $(wc -l <<<"$shots") -ge 3 ]] || fail "metainfo has not the three screenshots: $shots"
  while read -r name size; do
    [[ -n "$name" ]] || continue
    f="$usr/share/doc/app7316/$name"
    [[ -f "$f" ]] || { fail "metainfo screenshot $name is not installed"; continue; }
    [[ $(png_size "$f") == "$size" ]] || fail "metainfo gives $name as $size, the picture is $(png_size "$f")"
  done <<<"$shots"
fi

# Manual pages: no warning from man/groff, the sections a reader expects, the project version.
for page in app7316 app7316-admin; do
  f="$usr/share/man/man1/$page.1.gz"
  [[ -f "$f" ]] || continue
  text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$f" 2>"$tmp/man.err") || fail "man $page failed"
  [[ -s "$tmp/man.err" ]] && fail "man --warnings $page: $(cat "$tmp/man.err")"
  for section in NAME ÜBERSICHT BESCHREIBUNG DATEIEN "SIEHE AUCH"; do
    grep -q "^$section" <<<"$text" || fail "$page(1) has no section $section"
  done
  grep -q "App7316 $version" <<<"$text" || fail "$page(1) does not carry version $version"
done
app_page=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$usr/share/man/man1/app7316.1.gz" 2>/dev/null)
for text in --help --version EXIT-STATUS "Keine grafische Oberfläche"; do
  grep -q -- "$text" <<<"$app_page" || fail "app7316(1) does not describe $text"
done
admin_page=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$usr/share/man/man1/app7316-admin.1.gz" 2>/dev/null)
for command in set-connection --system --group show-connection init-db seed-demo check backup restore pg_dump --help --version; do
  grep -q -- "$command" <<<"$admin_page" || fail "app7316-admin(1) does not describe $command"
done

# The guide: German, for clerks and administrators, every picture it shows installed next to it;
# the developers' README is not installed.
guide="$usr/share/doc/app7316/benutzerhandbuch.md"
if [[ -f "$guide" ]]; then
  grep -q '^## Arbeiten mit App7316 (für Sachbearbeiter)' "$guide" || fail "the guide has no part for clerks"
  grep -q '^## Einrichten (für Administratoren)' "$guide" || fail "the guide has no part for administrators"
  pictures=$(grep -o '\]([^)]*\.png)' "$guide" | sed 's/^](//; s/)$//')
  [[ $(wc -w <<<"$pictures") -ge 3 ]] || fail "the guide does not show the three screenshots"
  for p in $pictures; do [[ -s "$usr/share/doc/app7316/$p" ]] || fail "guide picture $p is not installed"; done
fi
[[ -e "$usr/share/doc/app7316/README.md" ]] && fail "the developers' README is installed"

# Uninstall: the build's uninstall target removes every file of the install and our own folders,
# also after cpack (whose own staging install must not become what uninstall removes).
(cd "$tmp" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/cpack") >"$tmp/cpack.log" 2>&1 \
  || fail "cpack failed: $(cat "$tmp/cpack.log")"
grep -qx "DESTDIR=$tmp/dest" "$build/app7316-installed.txt" || fail "the install record names not the install: $(head -n1 "$build/app7316-installed.txt")"
cmake --build "$build" --target uninstall >"$tmp/uninstall.log" 2>&1 \
  || fail "uninstall failed: $(cat "$tmp/uninstall.log")"
left=$(find "$tmp/dest" -type f -o -type l)
[[ -z "$left" ]] || fail "uninstall left: $left"
for d in "$usr/share/app7316" "$usr/share/doc/app7316"; do [[ -e "$d" ]] && fail "uninstall left the folder $d"; done

((failures == 0)) || { echo "$failures failure(s)" >&2; exit 1; }
echo "ok: installed layout, desktop entry, icons, metainfo, manual pages, guide, uninstall"
