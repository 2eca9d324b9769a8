#!/usr/bin/env bash
# Installs what is missing, builds a release binary and starts Tillhaven.
# Arguments go to the program (for example --headless).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh release
exec build/release/src/tillhaven "$@"
