#!/usr/bin/env bash
# Starts Tillhaven the way the README tells a user to (scripts/run.sh --headless), in the
# background on a spare port with a throw-away data folder, waits until GET /api/health answers
# 200, runs the soak against it (TILLHAVEN_SOAK_SECONDS, default 60; 0 skips it) and stops it.
set -euo pipefail
cd "$(dirname "$0")/.."
port=${TILLHAVEN_SMOKE_PORT:-18765}
data=$(mktemp -d)
log="$data/run.log"
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$data"
}
trap cleanup EXIT

TILLHAVEN_DATA_DIR="$data/home" TILLHAVEN_PORT="$port" scripts/run.sh --headless >"$log" 2>&1 &
pid=$!

# The run command builds first: allow it time, but notice at once when it gives up.
deadline=$((SECONDS + 1200))
until curl -fsS -o /dev/null "http://127.0.0.1:$port/api/health" 2>/dev/null; do
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "smoke: scripts/run.sh --headless ended before the server answered:" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
  if [ "$SECONDS" -ge "$deadline" ]; then
    echo "smoke: no answer from /api/health after 1200 s" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
  sleep 1
done
echo "smoke: scripts/run.sh --headless answers GET /api/health with 200"

soak_seconds=${TILLHAVEN_SOAK_SECONDS:-60}
if [ "$soak_seconds" != 0 ]; then
  python3 scripts/soak.py --port "$port" --data-dir "$data/home" --seconds "$soak_seconds" --clients 16
fi
