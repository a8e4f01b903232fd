#!/usr/bin/env bash
# One identification request to an emulated controller on loopback: median
# latency of the program's request layer (request, XML parse, fields) against
# curl fetching the same page with the same login, measured in the same run.
# curl fetches the page RUNS times in one process, a new connection each time
# ("Connection: close"), and reports its own time_total per fetch, so its
# process start-up is not counted.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
build=$(cd "${1:-build}" && pwd)
runs=${RUNS:-101}
emulator=$build/tools/emulator/vx_emulator
[ -x "$emulator" ] || emulator=$build/vx_emulator
work=$(mktemp -d)
pid=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

for attempt in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 20000))
    cat >"$work/controller.json" <<JSON
{"address": "127.0.0.1", "generation": "3.5", "sw_version": "1.16",
 "discovery": {"port": $((port + 1)), "answer": false},
 "web": {"port": $port, "username": "admin", "password": "bench-pw"}}
JSON
    "$emulator" --config "$work/controller.json" 2>"$work/emulator.err" &
    pid=$!
    for _ in $(seq 50); do
        curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$port/" && break
        sleep 0.05
    done
    kill -0 "$pid" 2>/dev/null && break
    wait "$pid" || true
    pid=
done
[ -n "$pid" ] || { cat "$work/emulator.err"; exit 1; }

url="http://127.0.0.1:$port/xml/stat.xml"
ours=$("$build/bench_http_identify" "127.0.0.1:$port" admin bench-pw "$runs")
fetches=()
for _ in $(seq "$runs"); do fetches+=(-o /dev/null "$url"); done
theirs=$(curl -s -u admin:bench-pw -H 'Connection: close' -w '%{time_total}\n' "${fetches[@]}" | median |
    awk '{ printf "%.3f\n", $1 * 1000 }')

echo "identification request, median of $runs (ms): vxtools $ours, curl $theirs"
awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "ratio vxtools/curl: %.2f (goal <= 1.2)\n", a / b }'
