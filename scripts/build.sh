#!/usr/bin/env bash
# Configures and builds one flavour: debug, release or asan. Usage: scripts/build.sh FLAVOUR
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-debug}
case "$flavour" in
  debug)   args=(-DCMAKE_BUILD_TYPE=Debug -DTILLHAVEN_WERROR=ON) ;;
  release) args=(-DCMAKE_BUILD_TYPE=Release -DTILLHAVEN_WERROR=ON) ;;
  asan)    args=(-DCMAKE_BUILD_TYPE=Debug -DTILLHAVEN_WERROR=ON -DTILLHAVEN_SANITIZE=ON -DTILLHAVEN_BUILD_BENCH=OFF) ;;
  *) echo "unknown flavour $flavour" >&2; exit 2 ;;
esac
cmake -S . -B "build/$flavour" "${args[@]}" >/dev/null
cmake --build "build/$flavour" -j"$(nproc)"
