#!/usr/bin/env bash
# Installs the Debian 12 packages that App7316 needs when they are missing.
#   setup.sh          packages to build and run the program
#   setup.sh --test   also what the test suite needs (PostgreSQL server, psqlODBC, Xvfb, ...)
set -euo pipefail

pkgs=(build-essential cmake ninja-build pkg-config qt6-base-dev libgl-dev
      libqt6sql6-sqlite libqt6sql6-psql libqt6sql6-odbc unixodbc unixodbc-dev
      odbc-postgresql tdsodbc sqlite3 libgtest-dev libgmock-dev libbenchmark-dev)
if [[ "${1:-}" == "--test" ]]; then
  pkgs+=(postgresql postgresql-client xvfb xauth xdotool x11-utils procps iproute2)
fi

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
