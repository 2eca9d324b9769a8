#!/usr/bin/env bash
# API figures beside a bare server of the same HTTP library, measured in the same run:
#   start-up: process start to the first 200 from /api/health on a fresh data directory (median)
#   resident memory after start
#   wrk with 8 connections on /api/ping and /api/settings, and on the bare server
# Usage: bench/http_bench.sh [BUILD_DIR]   (a release build: scripts/bench.sh makes one)
set -euo pipefail
build=${1:-build/release}
exe="$build/src/tillhaven"
bare="$build/bench/bare_http_server"
duration=${BENCH_SECONDS:-5}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

port_for() { python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])'; }
now_ms() { date +%s%3N; }

echo "== start-up to first healthy answer (fresh data directory, 7 runs)"
times=()
for i in 1 2 3 4 5 6 7; do
  port=$(port_for)
  t0=$(now_ms)
  TILLHAVEN_DATA_DIR="$work/start$i" TILLHAVEN_PORT=$port "$exe" --headless 2>/dev/null &
  pid=$!
  until curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/api/health" | grep -q 200; do sleep 0.005; done
  times+=($(( $(now_ms) - t0 )))
  if [ "$i" = 7 ]; then
    sleep 0.5
    echo "resident memory after start: $(grep VmRSS /proc/$pid/status | awk '{print $2, $3}')"
  fi
  kill $pid; wait $pid 2>/dev/null || true
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n | tr '\n' ' ')
echo "start-up ms (sorted): $sorted -> median $(printf '%s\n' "${times[@]}" | sort -n | sed -n 4p) ms"

port=$(port_for)
TILLHAVEN_DATA_DIR="$work/api" TILLHAVEN_PORT=$port "$exe" --headless 2>/dev/null &
until curl -s -o /dev/null "http://127.0.0.1:$port/api/ping"; do sleep 0.01; done
token=$(curl -s "http://127.0.0.1:$port/" | sed -n 's/.*QX_SESSION_TOKEN="\([0-9a-f]*\)".*/\1/p')
bport=$(port_for)
"$bare" "$bport" &
until curl -s -o /dev/null "http://127.0.0.1:$bport/"; do sleep 0.01; done

run_wrk() {  # name url [header]
  local out
  if [ -n "${3:-}" ]; then out=$(wrk -t2 -c8 -d"${duration}s" --latency -H "$3" "$2"); else out=$(wrk -t2 -c8 -d"${duration}s" --latency "$2"); fi
  local rps p99
  rps=$(echo "$out" | awk '/Requests\/sec/ {print $2}')
  p99=$(echo "$out" | awk '$1=="99%" {print $2}')
  echo "$1 $rps $p99"
}
echo "== wrk: 2 threads, 8 connections, ${duration}s each"
base=$(run_wrk bare "http://127.0.0.1:$bport/")
ping=$(run_wrk ping "http://127.0.0.1:$port/api/ping")
sett=$(run_wrk settings "http://127.0.0.1:$port/api/settings" "X-QX-Token: $token")
printf '%-10s %12s %10s %s\n' route req/s p99 "ratio to bare server"
for line in "$base" "$ping" "$sett"; do
  set -- $line
  brps=$(echo "$base" | awk '{print $2}')
  printf '%-10s %12s %10s %s\n' "$1" "$2" "$3" "$(python3 -c "print(f'{$2/$brps:.3f}')")"
done
