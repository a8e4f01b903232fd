#!/usr/bin/env bash
# Records what the command line prints against the lab, so that two builds
# can be compared byte for byte: every flash controller kind, text and
# --json, identify, discovery and a few fleet runs, each with its standard
# output, standard error and exit status in files of their own.
#
#   tests/lab/capture_cli.sh BUILD_DIR OUT_DIR [VXTOOLS]
#   tests/lab/capture_cli.sh --compare OUT_DIR_A OUT_DIR_B
#
# The lab must be up (tests/lab/lab.sh up BUILD_DIR, same VX_LAB_PREFIX);
# VXTOOLS (default BUILD_DIR/vxtools) is the program recorded, so the
# program of an earlier commit can be recorded against the same lab. Each
# controller is power-cycled before each flash, so every run starts from the
# same state. --compare shows the files that differ once the figures that
# depend on time (durations, speeds, progress events thinned by time) are
# masked; discovery lists are compared sorted, as replies arrive in any
# order.
set -euo pipefail

mask() {
    # Durations and speeds in texts and JSON; a packet the client sent again
    # (a slow answer) reported once; JSON progress events (thinned by the
    # clock) dropped.
    sed -E -e 's/Uploaded firmware in [0-9.]+s with avg speed of [0-9]+ kbps/Uploaded firmware in Ts with avg speed of S kbps/' \
        -e 's/"(duration_s|speed_kbps)":[0-9.e+-]+/"\1":N/g' \
        -e ':again' -e 's/(Packet [0-9]+\/[0-9]+\r)\1/\1/' -e 't again' \
        -e '/"event":"progress"/d' \
        -e 's/  [0-9]+\.[0-9]( +)(flashed|skipped|failed|interrupted)/  T\1\2/' "$1"
}

# The JSON Lines of a flash with what this version changed on purpose taken
# out on both sides: "ip_address" on every event, a message's missing level
# (null, formerly "INFO" in a fleet), the upload's duration and speed on a
# fleet's result, the summary's totals.
json_mask() {
    grep -v '"event":"progress"' "$1" |
        jq -c 'def timeless: if .message then .message |= sub("in [0-9.]+s with avg speed of [0-9]+"; "in T") else . end;
               del(.ip_address, .duration_s, .speed_kbps, .totals)
               | if .event == "message" and .level == null then .level = "INFO" else . end
               | timeless
               | if .results then .results |= map(del(.duration_s) | timeless) else . end'
}

if [ "${1:-}" = --compare ]; then
    a=$2
    b=$3
    differing=0
    for file in "$a"/*; do
        name=$(basename "$file")
        if [[ "$name" == discovery-json.out ]]; then
            # Replies arrive in any order.
            cmp -s <(jq -S 'sort_by(.ip_address, .local_address)' "$file") \
                <(jq -S 'sort_by(.ip_address, .local_address)' "$b/$name") ||
                { echo "differs: $name"; differing=$((differing + 1)); }
        elif [[ "$name" == discovery* ]]; then
            cmp -s <(sort "$file") <(sort "$b/$name") || { echo "differs: $name"; differing=$((differing + 1)); }
        elif [[ "$name" == *.out && "$(head -c1 "$file")" == "{" ]] && ! cmp -s "$file" "$b/$name"; then
            if cmp -s <(json_mask "$file") <(json_mask "$b/$name"); then
                echo "same but for the listed JSON changes: $name"
            else
                echo "differs: $name"
                differing=$((differing + 1))
            fi
        elif ! cmp -s "$file" "$b/$name"; then
            if cmp -s <(mask "$file") <(mask "$b/$name"); then
                echo "same once timing is masked: $name"
            else
                echo "differs: $name"
                differing=$((differing + 1))
            fi
        fi
    done
    echo "$differing of $(ls "$a" | wc -l) files differ"
    exit $((differing > 0))
fi

build=$(cd "${1:?usage: capture_cli.sh BUILD_DIR OUT_DIR [VXTOOLS]}" && pwd)
out=${2:?usage: capture_cli.sh BUILD_DIR OUT_DIR [VXTOOLS]}
vxtools=$(readlink -f "${3:-$build/vxtools}")
prefix=${VX_LAB_PREFIX:-vxl}
layout=$build/lab-$prefix/layout.json
[ -f "$layout" ] || { echo "capture: the lab is not up ($layout missing)" >&2; exit 2; }
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

address_of() { jq -r --arg n "$1" '.controllers[] | select(.namespace == $n) | .address' "$layout"; }
on_host() { ip netns exec "$prefix-host" "$@"; }
power_cycle() { on_host curl -sf -o /dev/null "http://$(address_of "$1")/lab/power_cycle" || true; }
# record NAME COMMAND...: stdout, stderr and status of one run.
record() {
    local name=$1 status=0
    shift
    on_host "$@" >"$out/$name.out" 2>"$out/$name.err" </dev/null || status=$?
    echo "$status" >"$out/$name.status"
}

head -c 100003 /dev/urandom >"$work/firmware.bin"
fw=$work/firmware.bin

for controller in fl35 fllocked fl25 flrefuse fl40 flpelto fl40lock fl25dead flrefdead fllockfail fl403; do
    address=$(address_of "$controller")
    power_cycle "$controller"
    record "flash-$controller" "$vxtools" flash -f "$fw" -i "$address"
    power_cycle "$controller"
    record "flash-json-$controller" "$vxtools" flash -f "$fw" -i "$address" --json
    record "identify-$controller" "$vxtools" identify -i "$(address_of "$controller")"
    record "identify-json-$controller" "$vxtools" identify -i "$(address_of "$controller")" --json
done
record flash-missing-file "$vxtools" flash -f "$work/missing.bin" -i "$(address_of fl35)"
record flash-folder "$vxtools" flash -f "$work" -i "$(address_of fl35)" --json
record flash-wrong-password "$vxtools" flash -f "$fw" -i "$(address_of fl35)" -p wrong
record flash-no-address "$vxtools" flash -f "$fw"
record flash-bad-address "$vxtools" flash -f "$fw" -i "no such host!"

# Fleet runs: a mix of kinds, one at a time so the order is fixed. A program
# that refuses one file for several models is told to write it anyway.
fleet=(-i "$(address_of fl35)" -i "$(address_of fl40)" -i "$(address_of fl403)" -i "$(address_of fl25)")
if "$vxtools" flash --help | grep -q -- --any-model; then fleet+=(--any-model); fi
for controller in fl35 fl40 fl403 fl25; do power_cycle "$controller"; done
record fleet-text "$vxtools" flash -f "$fw" --jobs 1 "${fleet[@]}"
for controller in fl35 fl40 fl403 fl25; do power_cycle "$controller"; done
record fleet-json "$vxtools" flash -f "$fw" --jobs 1 --json "${fleet[@]}"

record discovery "$vxtools" discovery
record discovery-json "$vxtools" discovery --json
echo "capture: $(ls "$out" | wc -l) files in $out"
