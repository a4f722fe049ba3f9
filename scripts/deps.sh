#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, when any is
# missing. Sourced by test.sh and demo.sh; safe to run again.
set -euo pipefail

VELUN_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  clang libclang-rt-14-dev
  libgtest-dev
  unixodbc unixodbc-dev odbcinst
  libzip-dev zip unzip
  qt6-base-dev
  python3 python3-pyodbc
  libsqlite3-dev
)
# Areas add what their tests need (loopback peers and the like) to this file, one
# package a line.
if [ -f "$(dirname "${BASH_SOURCE[0]}")/packages-extra.txt" ]; then
  while read -r p; do
    [ -n "$p" ] && [ "${p#\#}" = "$p" ] && VELUN_PACKAGES+=("$p")
  done < "$(dirname "${BASH_SOURCE[0]}")/packages-extra.txt"
fi

velun_missing=()
for p in "${VELUN_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    velun_missing+=("$p")
  fi
done

if [ ${#velun_missing[@]} -gt 0 ]; then
  echo "Installing missing packages: ${velun_missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${velun_missing[@]}"
fi
