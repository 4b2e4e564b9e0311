#!/usr/bin/env bash
# Installs the Debian 12 packages that App7316 needs when they are missing.
#   setup.sh          what a fresh Debian 12 needs to build and run the program
#   setup.sh --test   also what the test suite needs (PostgreSQL server, Xvfb, X tools, package checks,
#                     clang for fuzzing)
#   setup.sh --package-check   what scripts/package-check.sh needs besides the build (mmdebstrap)
set -euo pipefail

case "${1:-}" in
  ""|--test|--package-check) ;;
  *) echo "usage: $0 [--test|--package-check]" >&2; exit 2 ;;
esac

# Compiler and build tools; Qt 6 Widgets with the SQLite, PostgreSQL and ODBC drivers and Qt's
# German translation of its own texts; unixODBC
# with psqlODBC and FreeTDS (SQL Server); libpq (to give up on a silent server); GoogleTest/GoogleMock
# and Google Benchmark; the C API of SQLite and Xlib for the benchmarks' floors, XTEST and DAMAGE for
# driving the program and seeing its paint in bench_open.
pkgs=(build-essential cmake ninja-build pkg-config
      qt6-base-dev qt6-qpa-plugins libgl-dev
      libqt6sql6-sqlite libqt6sql6-psql libqt6sql6-odbc qt6-translations-l10n
      unixodbc unixodbc-dev odbc-postgresql tdsodbc sqlite3
      libpq-dev libgtest-dev libgmock-dev libbenchmark-dev
      libsqlite3-dev libx11-dev libxtst-dev libxdamage-dev)
if [[ "${1:-}" == "--test" ]]; then
  # The test server is started from /usr/lib/postgresql/15/bin, hence the versioned packages.
  pkgs+=(postgresql postgresql-15 postgresql-client-15 xvfb xauth xdotool x11-utils x11-xkb-utils libx11-dev procps iproute2
         locales libsqliteodbc
         pgbouncer   # the pooler in front of the test server (pg-test-server.sh pooler)
         desktop-file-utils appstream man-db lintian librsvg2-bin
         pgbouncer   # the pooler of the transaction- and session-pooling tests
         clang libclang-rt-dev)   # libFuzzer for the fuzz targets
fi
if [[ "${1:-}" == "--package-check" ]]; then
  pkgs+=(mmdebstrap)
fi

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
sudo_cmd=()
if [[ $(id -u) -ne 0 ]] && command -v sudo >/dev/null; then sudo_cmd=(sudo); fi

# The end-to-end test runs the program as a German clerk would: it needs the de_DE.UTF-8 locale.
german_locale() {
  [[ "${1:-}" == "--test" ]] || return 0
  locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$' && return 0
  echo "Generating the de_DE.UTF-8 locale"
  "${sudo_cmd[@]}" sed -i 's/^# *\(de_DE\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^de_DE\.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
  "${sudo_cmd[@]}" locale-gen >/dev/null
}

if ((${#missing[@]} == 0)); then german_locale "${1:-}"; exit 0; fi

echo "Installing: ${missing[*]}"
if [[ $(id -u) -ne 0 ]]; then
  if ! command -v sudo >/dev/null; then
    echo "error: these packages are missing and installing them needs root (or sudo): ${missing[*]}" >&2
    exit 1
  fi
  sudo_cmd=(sudo)
fi
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
german_locale "${1:-}"
