#!/usr/bin/env bash
# Discovery under load and at start-up, measured in lab namespaces of its own
# (prefix "${VX_LAB_PREFIX:-vxl}bench", so a running test lab is left alone):
#   - 253 controllers of one /24 answering at the same instant: how many are
#     listed (goal: all) and the wall time of the run (goal: 2.0 to 2.5 s);
#   - a host with no usable address, only loopback (goal: under 50 ms);
#   - `vxtools --version` start-up against `curl --version`, same run.
#
#   bench/bench_discovery.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/lib.sh"
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
lab=$here/../tests/lab/lab.sh
runs=${VX_BENCH_RUNS:-5}

require_lab_root
export VX_LAB_PREFIX=${VX_LAB_PREFIX:-vxl}bench
work=$build/bench-discovery
mkdir -p "$work"

# Only the bench network, its host and a host with nothing but loopback.
export VX_LAB_LAYOUT=$work/layout.json
jq '{networks: [.networks[] | select(.id == "bench")],
     hosts: [.hosts[] | select(.namespace == "benchhost" or .namespace == "bare")],
     controllers: [.controllers[] | select(.network == "bench")]}' \
    "$here/../tests/lab/controllers.json" >"$VX_LAB_LAYOUT"
expected=$(jq '[.controllers[] | if has("addresses") then
                  (if (.addresses | type) == "array" then (.addresses | length) else .addresses.count end)
                else 1 end] | add' "$VX_LAB_LAYOUT")

trap '"$lab" down "$build" >/dev/null' EXIT
"$lab" up "$build" >/dev/null
vxtools=$build/vxtools
benchhost=$VX_LAB_PREFIX-benchhost
bare=$VX_LAB_PREFIX-bare

echo "discovery, $expected controllers answering at once ($runs runs):"
for ((i = 1; i <= runs; i++)); do
    start=$(date +%s%N)
    listed=$(ip netns exec "$benchhost" "$vxtools" discovery | wc -l)
    end=$(date +%s%N)
    awk -v i="$i" -v n="$listed" -v all="$expected" -v ns=$((end - start)) \
        'BEGIN { printf "  run %d: listed %d of %d, wall %.3f s\n", i, n, all, ns / 1e9 }'
done
echo "  goal: all $expected listed, 2.0 to 2.5 s"

# hyperfine runs inside the namespace, so `ip netns exec` is not timed.
mean_ms() { jq -r ".results[$2].mean * 1000 | . * 100 | round / 100" "$1"; }
ip netns exec "$bare" hyperfine -N --warmup 3 --runs 30 --export-json "$work/bare.json" \
    "$vxtools discovery" >/dev/null 2>&1
echo "discovery with no usable address (loopback only): mean $(mean_ms "$work/bare.json" 0) ms (goal: under 50 ms)"

ip netns exec "$bare" hyperfine -N --warmup 5 --runs 50 --export-json "$work/startup.json" \
    "$vxtools --version" "curl --version" >/dev/null 2>&1
vx=$(mean_ms "$work/startup.json" 0)
curl=$(mean_ms "$work/startup.json" 1)
awk -v vx="$vx" -v curl="$curl" 'BEGIN {
    printf "start-up: vxtools --version %s ms, curl --version %s ms, ratio vxtools/curl %.2f\n", vx, curl, vx / curl }'
