#!/usr/bin/env bash
# A large site: 64 controllers with 1 MiB of firmware each, in a lab of its
# own (prefix "${VX_LAB_PREFIX:-vxl}sc", so a running test lab is left
# alone). 48 are 3.5 boards that take the firmware by TFTP behind a 10 ms
# round trip (the TFTP relay holds each datagram 5 ms each way), 16 are 4.0
# boards that take it by the HTTP upload (the lab has no delay for TCP).
# In the same run, each round: one TFTP controller alone and one HTTP
# controller alone (single flashes), then all 64 at once
# (`flash --targets ... --jobs 64 --any-model`, plain text output). Reported, each figure
# against its peer of the same run:
#   - the 64 against the TFTP controller alone. Goal: at most 1.5 times.
#   - vxtools' CPU seconds (user + system) and peak resident memory.
#     Goal: at most 64 MB for the 64.
#   - CPU per controller: the run's CPU against 48 single TFTP flashes plus
#     16 single HTTP flashes of the same file. Goal: at most 1.2 times.
#   - CPU per TFTP data packet, of the single flash and inside the run (the
#     HTTP controllers' share taken out at the cost of their single flash):
#     a flash's whole CPU time over its data packets, so the program's start,
#     the identification and the bootloader start are in it.
# After every flash each controller must hold the file byte for byte.
#
#   bench/bench_scale.sh BUILD_DIR          (VX_BENCH_RUNS: rounds, default 3)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
lab=$here/../tests/lab/lab.sh
runs=${VX_BENCH_RUNS:-3}
tftp_count=48
http_count=16
firmware_size=$((1024 * 1024))

require_lab_root
export VX_LAB_PREFIX=${VX_LAB_PREFIX:-vxl}sc
work=$build/bench-scale
mkdir -p "$work"
# Each flash is recorded as a user's would be, in a history of the bench's own.
export VXTOOLS_HISTORY=$work/history.sqlite3

# The flash network, the host's interface on it, and copies of the lab's
# 3.5 board "fl35" (10.77.6.140-187, behind the relay) and 4.0 board "fl40"
# (10.77.6.190-205).
export VX_LAB_LAYOUT=$work/layout.json
jq -L "$here" --argjson tftp "$tftp_count" --argjson http "$http_count" 'include "lab_copies";
    flash_network
    + {controllers: (copies("fl35"; $tftp; "st"; 140; "58:01"; "Scale bench"; {tftp_relay: {delay_ms: 5}})
                     + copies("fl40"; $http; "sh"; 190; "58:02"; "Scale bench"; {}))}' \
    "$here/../tests/lab/controllers.json" >"$VX_LAB_LAYOUT"

trap '"$lab" down "$build" >/dev/null; rm -f "$work"/*.bin "$VXTOOLS_HISTORY"*' EXIT
"$lab" up "$build" >/dev/null
host=$VX_LAB_PREFIX-host
vxtools=$build/vxtools
state=$build/lab-$VX_LAB_PREFIX

jq -r '.controllers[].address' "$VX_LAB_LAYOUT" >"$work/all.txt"
jq -r '.controllers[] | "\(.namespace) \(.address)"' "$VX_LAB_LAYOUT" >"$work/names.txt"
tftp_one=$(jq -r '.controllers[] | select(.namespace == "st1") | .address' "$VX_LAB_LAYOUT")
http_one=$(jq -r '.controllers[] | select(.namespace == "sh1") | .address' "$VX_LAB_LAYOUT")
head -c "$firmware_size" /dev/urandom >"$work/scale.bin"
packets=$((firmware_size / 512 + 1))

in_host() { ip netns exec "$host" "$@"; }
power_cycle() { power_cycle_all "$host" "$1"; }
# What controller $1 received: over TFTP into its folder, over HTTP as
# upload.bin.
received() {
    case $1 in
        st*) echo "$state/controllers/$1/files/scale.bin" ;;
        *) echo "$state/controllers/$1/upload.bin" ;;
    esac
}
# Every controller at an address listed in $2 holds the firmware byte for
# byte.
all_received() {
    local name address
    while read -r name address; do
        grep -qx "$address" "$2" || continue
        holds_file "$work/scale.bin" "$(received "$name")" || {
            echo "$1: $name ($address) does not hold the firmware" >&2
            return 1
        }
    done <"$work/names.txt"
}

# One vxtools flash of the controllers listed in $1 with the arguments after
# it; prints "nanoseconds user_s system_s peak_kb". The list is power-cycled
# first and checked afterwards.
timed_flash() {
    local list=$1 start took
    shift
    power_cycle "$list"
    start=$(now_ns)
    in_host /usr/bin/time -f '%U %S %M' -o "$work/time.txt" "$vxtools" flash -f "$work/scale.bin" "$@" \
        >"$work/flash.out" 2>&1 || {
        echo "flash $* failed:" >&2
        tail -20 "$work/flash.out" >&2
        return 1
    }
    took=$(($(now_ns) - start))
    all_received "flash $*" "$list"
    echo "$took $(tail -1 "$work/time.txt")"
}

echo "$tftp_one" >"$work/tftp-one.txt"
echo "$http_one" >"$work/http-one.txt"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
tftp1=() http1=() all=()
for ((i = 1; i <= runs; i++)); do
    tftp1+=("$(timed_flash "$work/tftp-one.txt" -i "$tftp_one")")
    http1+=("$(timed_flash "$work/http-one.txt" -i "$http_one")")
    all+=("$(timed_flash "$work/all.txt" --targets "$work/all.txt" --jobs 64 --any-model)")
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# Column $2 of the rows given after it: their median.
med() {
    local column=$1
    shift
    printf '%s\n' "$@" | awk -v c="$column" '{ print $c }' | median
}
# Column 4 (peak memory): the largest.
peak() { printf '%s\n' "$@" | awk '{ print $4 }' | sort -n | tail -1; }
cpu() {
    local -n rows=$1
    local row sums=()
    for row in "${rows[@]}"; do sums+=("$(echo "$row" | awk '{ printf "%.3f", $2 + $3 }')"); done
    printf '%s\n' "${sums[@]}" | median
}

awk -v runs="$runs" -v nt="$tftp_count" -v nh="$http_count" -v kib=$((firmware_size / 1024)) -v packets="$packets" \
    -v t1="$(med 1 "${tftp1[@]}")" -v h1="$(med 1 "${http1[@]}")" -v a="$(med 1 "${all[@]}")" \
    -v t1cpu="$(cpu tftp1)" -v h1cpu="$(cpu http1)" -v acpu="$(cpu all)" \
    -v t1rss="$(peak "${tftp1[@]}")" -v h1rss="$(peak "${http1[@]}")" -v arss="$(peak "${all[@]}")" \
    -v load_before="$load_before" -v load_after="$load_after" 'BEGIN {
    n = nt + nh
    printf "Scale: %d controllers x %d KiB (%d by TFTP behind a 10 ms round trip, %d by HTTP), median of %d; load %s before, %s after\n",
           n, kib, nt, nh, runs, load_before, load_after
    printf "  one TFTP controller alone %.2f s, one HTTP controller alone %.2f s, all %d with --jobs %d %.2f s\n",
           t1 / 1e9, h1 / 1e9, n, n, a / 1e9
    printf "  all %d / one TFTP controller alone %.2f (goal <= 1.5)\n", n, a / t1
    printf "  vxtools CPU (user + system): one TFTP %.3f s, one HTTP %.3f s, all %d %.3f s\n", t1cpu, h1cpu, n, acpu
    expected = nt * t1cpu + nh * h1cpu
    printf "  CPU per controller: %.1f ms in the run, %.1f ms for single flashes of the same file; ratio %.2f (goal <= 1.2)\n",
           acpu / n * 1000, expected / n * 1000, acpu / expected
    printf "  CPU per TFTP data packet: single flash %.1f us, inside the run %.1f us (%d packets a controller)\n",
           t1cpu / packets * 1e6, (acpu - nh * h1cpu) / (nt * packets) * 1e6, packets
    printf "  peak resident memory: one TFTP %.1f MB, one HTTP %.1f MB, all %d %.1f MB (goal <= 64 MB)\n",
           t1rss / 1024, h1rss / 1024, n, arss / 1024
    print "  every controller held the firmware byte for byte after every flash" }'
