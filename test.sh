#!/usr/bin/env bash
# Installs what is missing, builds the test build (ASan + UBSan), runs every test,
# then gives each fuzz target a short bounded run over its seed corpus.
# Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
# Tests must never touch the user's real settings or ODBC configuration.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export VELUN_CONFIG_DIR="$scratch/config"
export XDG_CONFIG_HOME="$scratch/xdg-config"
export XDG_DATA_HOME="$scratch/xdg-data"
mkdir -p "$VELUN_CONFIG_DIR" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"

# Line tables (-g1) are all a sanitizer's report needs for its stacks; full debug
# information would take a fifth of the compile time more. A build of your own for a
# debugger keeps -g.
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELUN_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1
cmake --build build/test -j "$jobs"
ctest --test-dir build/test -j "$jobs" --output-on-failure --no-tests=error

if [ -f fuzz/CMakeLists.txt ]; then
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELUN_FUZZ=ON \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
  cmake --build build/fuzz -j "$jobs"
  ctest --test-dir build/fuzz -j "$jobs" --output-on-failure -L fuzz
fi
