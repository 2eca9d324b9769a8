#!/usr/bin/env bash
# Builds a release binary and prints the benchmark figures.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh release
bench/http_bench.sh build/release
