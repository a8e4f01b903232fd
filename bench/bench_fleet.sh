#!/usr/bin/env bash
# Flashing a fleet: one 256 KiB firmware onto 12 emulated controllers, in a
# lab of its own (prefix "${VX_LAB_PREFIX:-vxl}ft", so a running test lab is
# left alone). Every figure is a ratio to a peer measured in the same run:
#   - behind a 10 ms round trip (the TFTP relay holds each packet 5 ms each
#     way): `flash --jobs 12` against `--jobs 1` and against one controller
#     flashed alone. Goal: the 12 in at most 1.5 times the time of one.
#   - on the clean lab (no delay): `--jobs 4` and `--jobs 12` against
#     `--jobs 1` (sequential).
# The controllers are copies of the lab's 3.5 board "fl35" (bootloader and
# TFTP), 10.77.6.100-111 behind the delay and 10.77.6.120-131 without.
#
#   bench/bench_fleet.sh BUILD_DIR          (VX_BENCH_RUNS: runs, default 3)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
lab=$here/../tests/lab/lab.sh
runs=${VX_BENCH_RUNS:-3}
count=12
firmware_size=$((256 * 1024))

require_lab_root
export VX_LAB_PREFIX=${VX_LAB_PREFIX:-vxl}ft
work=$build/bench-fleet
mkdir -p "$work"
# Each flash is recorded as a user's would be, in a history of the bench's own.
export VXTOOLS_HISTORY=$work/history.sqlite3

# The flash network, the host's interface on it, and the copies of fl35.
export VX_LAB_LAYOUT=$work/layout.json
jq -L "$here" --argjson count "$count" 'include "lab_copies";
    flash_network
    + {controllers: (copies("fl35"; $count; "fd"; 100; "57:01"; "Fleet bench"; {tftp_relay: {delay_ms: 5}})
                     + copies("fl35"; $count; "fc"; 120; "57:02"; "Fleet bench"; {}))}' \
    "$here/../tests/lab/controllers.json" >"$VX_LAB_LAYOUT"

trap '"$lab" down "$build" >/dev/null; rm -f "$work"/*.bin "$VXTOOLS_HISTORY"*' EXIT
"$lab" up "$build" >/dev/null
host=$VX_LAB_PREFIX-host
vxtools=$build/vxtools
state=$build/lab-$VX_LAB_PREFIX

jq -r '.controllers[] | select(.namespace | startswith("fd")) | .address' "$VX_LAB_LAYOUT" >"$work/delayed.txt"
jq -r '.controllers[] | select(.namespace | startswith("fc")) | .address' "$VX_LAB_LAYOUT" >"$work/clean.txt"
head -c "$firmware_size" /dev/urandom >"$work/fleet.bin"

in_host() { ip netns exec "$host" "$@"; }
power_cycle() { power_cycle_all "$host" "$1"; }
# Every controller of the list holds the firmware byte for byte.
all_received() {
    local name
    for name in $(jq -r --arg tag "$2" '.controllers[] | select(.namespace | startswith($tag)) | .namespace' \
        "$VX_LAB_LAYOUT"); do
        holds_file "$work/fleet.bin" "$state/controllers/$name/files/fleet.bin" || {
            echo "$1: $name does not hold the firmware" >&2
            return 1
        }
    done
}

# Times one flash of every controller in list $1 (tag $2) with the options
# after them; prints nanoseconds.
timed_fleet() {
    local list=$1 tag=$2 start
    shift 2
    power_cycle "$list"
    start=$(now_ns)
    in_host "$vxtools" flash -f "$work/fleet.bin" --targets "$list" "$@" >"$work/fleet.out" || {
        echo "flash $* on $list failed:" >&2
        cat "$work/fleet.out" >&2
        return 1
    }
    echo $(($(now_ns) - start))
    all_received "flash $*" "$tag"
}

# The first delayed controller alone, as a single flash.
timed_one() {
    local address start
    address=$(head -1 "$work/delayed.txt")
    echo "$address" >"$work/one.txt"
    power_cycle "$work/one.txt"
    start=$(now_ns)
    in_host "$vxtools" flash -f "$work/fleet.bin" -i "$address" >"$work/one.out"
    tail -1 "$work/one.out" | grep -q "Flashing successful: True" || { echo "one controller: failed" >&2; return 1; }
    echo $(($(now_ns) - start))
}

one=() delayed1=() delayed12=() clean1=() clean4=() clean12=()
for ((i = 1; i <= runs; i++)); do
    one+=("$(timed_one)")
    delayed12+=("$(timed_fleet "$work/delayed.txt" fd --jobs 12)")
    delayed1+=("$(timed_fleet "$work/delayed.txt" fd --jobs 1)")
    clean1+=("$(timed_fleet "$work/clean.txt" fc --jobs 1)")
    clean4+=("$(timed_fleet "$work/clean.txt" fc --jobs 4)")
    clean12+=("$(timed_fleet "$work/clean.txt" fc --jobs 12)")
done
m() { printf '%s\n' "$@" | median; }
awk -v runs="$runs" -v count="$count" -v kib=$((firmware_size / 1024)) \
    -v one="$(m "${one[@]}")" -v d1="$(m "${delayed1[@]}")" -v d12="$(m "${delayed12[@]}")" \
    -v c1="$(m "${clean1[@]}")" -v c4="$(m "${clean4[@]}")" -v c12="$(m "${clean12[@]}")" 'BEGIN {
    printf "Fleet, %d controllers x %d KiB over TFTP behind a 10 ms round trip (median of %d):\n", count, kib, runs
    printf "  one alone %.2f s, --jobs 1 %.2f s, --jobs 12 %.2f s\n", one / 1e9, d1 / 1e9, d12 / 1e9
    printf "  --jobs 12 / one alone %.2f (goal <= 1.5), --jobs 12 / --jobs 1 %.2f\n", d12 / one, d12 / d1
    printf "Fleet, %d controllers x %d KiB on the clean lab (median of %d):\n", count, kib, runs
    printf "  --jobs 1 %.2f s, --jobs 4 %.2f s, --jobs 12 %.2f s\n", c1 / 1e9, c4 / 1e9, c12 / 1e9
    printf "  ratio to sequential: --jobs 4 %.2f, --jobs 12 %.2f\n", c4 / c1, c12 / c1 }'
