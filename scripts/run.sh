#!/usr/bin/env bash
# Installs what is missing, builds the release program (with its window module) and starts
# Tillhaven. Arguments go to the program (for example --headless).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh release tillhaven
exec build/release/src/tillhaven "$@"
