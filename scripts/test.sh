#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: once normally, once under
# AddressSanitizer and UBSan (skip that with TILLHAVEN_SKIP_ASAN=1); then the README's run command
# as a user starts it, with a bounded soak against it (scripts/smoke.sh; TILLHAVEN_SOAK_SECONDS,
# default 60), the release build of the whole tree, a bounded fuzzing run of the bank-file parsers
# (TILLHAVEN_FUZZ_SECONDS, default 60; 0 skips it), and the format check. The page is tested after
# the debug suite (unit tests, browser tests in Chromium, its format).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)

scripts/build.sh debug
ctest --test-dir build/debug -j"$jobs" --output-on-failure --timeout 300

# The page: its unit tests, the browser tests in Chromium against the debug binary (screenshots of
# every view kept in build/screenshots), and its format.
(
  cd frontend
  npm test
  TILLHAVEN_BIN="$PWD/../build/debug/src/tillhaven" TILLHAVEN_SCREENSHOT_DIR="$PWD/../build/screenshots" \
    npm run test:e2e
  npm run format:check
)

if [ "${TILLHAVEN_SKIP_ASAN:-0}" != 1 ]; then
  scripts/build.sh asan
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir build/asan -j"$jobs" --output-on-failure --timeout 300
fi

scripts/smoke.sh
scripts/build.sh release

fuzz_seconds=${TILLHAVEN_FUZZ_SECONDS:-60}
if [ "$fuzz_seconds" != 0 ]; then
  scripts/fuzz.sh "$fuzz_seconds"
fi

cmake --build build/debug --target format-check
