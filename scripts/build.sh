#!/usr/bin/env bash
# Configures and builds one flavour: debug, release or asan; with target names, only those.
# Usage: scripts/build.sh FLAVOUR [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-debug}
shift || true
case "$flavour" in
  debug)   args=(-DCMAKE_BUILD_TYPE=Debug -DTILLHAVEN_WERROR=ON) ;;
  release) args=(-DCMAKE_BUILD_TYPE=Release -DTILLHAVEN_WERROR=ON) ;;
  asan)    args=(-DCMAKE_BUILD_TYPE=Debug -DTILLHAVEN_WERROR=ON -DTILLHAVEN_SANITIZE=ON -DTILLHAVEN_BUILD_BENCH=OFF) ;;
  *) echo "unknown flavour $flavour" >&2; exit 2 ;;
esac
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake -S . -B "build/$flavour" "${args[@]}" >/dev/null
cmake --build "build/$flavour" -j"$(nproc)" "${targets[@]}"
