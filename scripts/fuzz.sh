#!/usr/bin/env bash
# Builds the bank-file fuzz target with clang (libFuzzer, ASan, UBSan) and runs it for a bounded
# time over the seed files (and the shared corpus of real exports when it is present).
# Usage: scripts/fuzz.sh [seconds]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTILLHAVEN_BUILD_TESTS=OFF -DTILLHAVEN_BUILD_BENCH=OFF -DTILLHAVEN_FUZZ=ON \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build build/fuzz --target bank_files_fuzz -j"$(nproc)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dirs=(fuzz/seeds)
[ -d ../shared/corpus ] && dirs+=(../shared/corpus/csv ../shared/corpus/ofx ../shared/corpus/qif)
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  build/fuzz/fuzz/bank_files_fuzz -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=65536 -print_final_stats=1 "$work" "${dirs[@]}"
