#!/usr/bin/env bash
# Builds the Debian package from the build folder (cpack -G DEB into a temporary folder) and checks
# its name, its control fields, its contents, the hardening of its binaries (Debian's build flags)
# and lintian --pedantic (no error, no warning, no pedantic tag).
#   package_check.sh BUILD_DIR VERSION
set -uo pipefail
build=${1:?build folder}; version=${2:?version}

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
die() { echo "FAIL: $*" >&2; exit 1; }
for tool in cpack dpkg-deb lintian readelf; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/setup.sh --test installs it)"
done

tmp=$(mktemp -d /tmp/app7316-package.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/out") >"$tmp/cpack.log" 2>&1 \
  || die "cpack failed: $(cat "$tmp/cpack.log")"
deb="$tmp/out/app7316_${version}_amd64.deb"
[[ -f "$deb" ]] || die "no $(basename "$deb"); cpack made: $(ls "$tmp/out")"

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == app7316 ]] || fail "Package: $(field Package)"
[[ $(field Version) == "$version" ]] || fail "Version: $(field Version)"
[[ $(field Architecture) == amd64 ]] || fail "Architecture: $(field Architecture)"
depends=$(field Depends)
# Computed from the binaries (dpkg-shlibdeps), and what is loaded at run time.
for p in libc6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6sql6 \
         qt6-qpa-plugins libqt6sql6-sqlite libqt6sql6-psql libqt6sql6-odbc qt6-translations-l10n; do
  grep -qE "(^|, )$p( \(|,|$)" <<<"$depends" || fail "Depends lacks $p: $depends"
done
recommends=$(field Recommends)
for p in odbc-postgresql tdsodbc; do
  grep -qE "(^|, )$p(,|$)" <<<"$recommends" || fail "Recommends lacks $p: $recommends"
done
[[ -n $(field Maintainer) && -n $(field Description) ]] || fail "Maintainer or Description empty"

dpkg-deb -c "$deb" | awk '{print $1, $2, $6}' >"$tmp/contents"
for f in ./usr/bin/app7316 ./usr/bin/app7316-admin; do
  grep -q "^-rwxr-xr-x root/root $f\$" "$tmp/contents" || fail "$f is not an executable of root: $(grep " $f\$" "$tmp/contents")"
done
for f in ./usr/share/applications/de.borvane.app7316.desktop ./usr/share/metainfo/de.borvane.app7316.metainfo.xml \
         ./usr/share/icons/hicolor/scalable/apps/de.borvane.app7316.svg \
         ./usr/share/icons/hicolor/48x48/apps/de.borvane.app7316.png \
         ./usr/share/icons/hicolor/256x256/apps/de.borvane.app7316.png \
         ./usr/share/man/man1/app7316.1.gz ./usr/share/man/man1/app7316-admin.1.gz \
         ./usr/share/doc/app7316/benutzerhandbuch.md ./usr/share/doc/app7316/copyright ./usr/share/doc/app7316/changelog.gz \
         ./usr/share/app7316/sql/sqlite/schema.sql; do
  grep -q "^-rw-r--r-- root/root $f\$" "$tmp/contents" || fail "$f missing or not 0644 root: $(grep " $f\$" "$tmp/contents")"
done
# Nothing outside /usr, nothing of the build tree.
grep -v -e ' \./usr/' -e ' \./$' "$tmp/contents" && fail "files outside /usr"
grep -e '/build/' -e 'CMakeFiles' -e '\.a$' "$tmp/contents" && fail "build files in the package"
# Stripped: the package carries no debug sections.
mkdir "$tmp/x" && dpkg-deb -x "$deb" "$tmp/x"
for f in app7316 app7316-admin; do
  grep -q '\.debug_info' "$tmp/x/usr/bin/$f" && fail "$f is not stripped"
done

# Hardened as Debian builds its packages: relro and bind-now, position independent, the stack
# protector in both programs (lintian checks the fortified calls too).
for f in app7316 app7316-admin; do
  bin="$tmp/x/usr/bin/$f"
  headers=$(readelf -lW "$bin"); dynamic=$(readelf -dW "$bin"); symbols=$(readelf --dyn-syms -W "$bin")
  grep -q GNU_RELRO <<<"$headers" || fail "$f: no relro"
  grep -qE 'FLAGS.*BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic" || fail "$f: not bound now (-z now)"
  grep -qE 'FLAGS_1.*PIE' <<<"$dynamic" || fail "$f: not position independent"
  grep -q '__stack_chk_fail' <<<"$symbols" || fail "$f: no stack protector"
done

# lintian, pedantic: no error, no warning, no pedantic tag (informational tags are shown, and fail
# nothing).
lintian --pedantic --fail-on error,warning,pedantic "$deb" >"$tmp/lintian.log" 2>&1
rc=$?
sed -e '/running with root privileges/d' "$tmp/lintian.log"
[[ $rc -eq 0 ]] || fail "lintian reports errors, warnings or pedantic tags (exit $rc)"
grep -qE '^[EWP]: ' "$tmp/lintian.log" && fail "lintian: $(grep -E '^[EWP]: ' "$tmp/lintian.log")"

((failures == 0)) || { echo "$failures failure(s)" >&2; exit 1; }
echo "ok: $(basename "$deb"), Depends: $depends; Recommends: $recommends"
