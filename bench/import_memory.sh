#!/usr/bin/env bash
# Large bank files end to end, beside the parser alone measured in the same run:
#   tillhaven parse of a 100,000-row card CSV: rows/s as a whole process and its peak memory
#   POST /api/import/preview of the same file, five times, then one commit of its records: the
#   seconds each took and the server's resident memory (VmHWM peak, VmRSS idle and afterwards)
# Usage: bench/import_memory.sh [BUILD_DIR] [OTHER_EXECUTABLE]
#   OTHER_EXECUTABLE, when given, is measured the same way in the same run (an older build).
set -euo pipefail
build=${1:-build/release}
exes=("$build/src/tillhaven")
[ -n "${2:-}" ] && exes+=("$2")
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

port_for() { python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])'; }
kb() { awk -v k="$1" '$1==k":" {print $2}' "/proc/$2/status"; }

rows=100000
"$build/bench/parsers_bench" --write csv "$work/card.csv"
echo "== $rows-row card CSV, $(($(stat -c %s "$work/card.csv") / 1024)) kB"
parser=$("$build/bench/parsers_bench" --benchmark_filter=BM_CardCsv --benchmark_format=json |
  python3 -c 'import json,sys;print(int(json.load(sys.stdin)["benchmarks"][0]["items_per_second"]))')
echo "parser alone (baseline): $parser rows/s"

for exe in "${exes[@]}"; do
  echo "== $exe"
  best=""
  for i in 1 2 3; do
    /usr/bin/time -v "$exe" parse "$work/card.csv" >"$work/parse.json" 2>"$work/time.txt"
    secs=$(awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,p,":"); s=0; for(i=1;i<=n;i++) s=s*60+p[i]; print s}' "$work/time.txt")
    rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
    rate=$(python3 -c "print(int($rows/max($secs,0.001)))")
    echo "parse run $i: ${secs}s, $rate rows/s ($(python3 -c "print(f'{$rate/$parser:.2f}')") x parser), peak $((rss / 1024)) MB"
  done

  port=$(port_for)
  TILLHAVEN_DATA_DIR="$work/data-$port" TILLHAVEN_PORT=$port "$exe" --headless 2>/dev/null &
  pid=$!
  until curl -s -o /dev/null "http://127.0.0.1:$port/api/ping"; do sleep 0.05; done
  token=$(curl -s "http://127.0.0.1:$port/" | sed -n 's/.*QX_SESSION_TOKEN="\([0-9a-f]*\)".*/\1/p')
  sleep 0.5
  echo "server idle: $(($(kb VmRSS $pid) / 1024)) MB"
  for i in 1 2 3 4 5; do
    t=$(curl -s -o "$work/preview.json" -w '%{time_total}' -H "X-QX-Token: $token" \
      -F "file=@$work/card.csv" "http://127.0.0.1:$port/api/import/preview")
    sleep 0.5
    echo "preview $i: ${t}s, server peak $(($(kb VmHWM $pid) / 1024)) MB, after $(($(kb VmRSS $pid) / 1024)) MB"
  done
  python3 -c 'import json,sys
d=json.load(open(sys.argv[1]))["data"]
json.dump({"records": d["records"], "account_name": "Bench"}, open(sys.argv[2], "w"))' \
    "$work/preview.json" "$work/commit.json"
  t=$(curl -s -o "$work/commit-answer.json" -w '%{time_total}' -H "X-QX-Token: $token" \
    -H 'Content-Type: application/json' --data-binary "@$work/commit.json" \
    "http://127.0.0.1:$port/api/import/commit")
  sleep 0.5
  echo "commit of $rows records: ${t}s ($(head -c 80 "$work/commit-answer.json")), server peak $(($(kb VmHWM $pid) / 1024)) MB, after $(($(kb VmRSS $pid) / 1024)) MB"
  kill $pid
  wait $pid 2>/dev/null || true
done
