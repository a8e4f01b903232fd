#!/usr/bin/env bash
# Flashing, end to end, against curl talking to the same emulated controller
# in lab namespaces of its own (prefix "${VX_LAB_PREFIX:-vxl}fl", so a
# running test lab is left alone):
#   - 4 MB over TFTP: `vxtools flash` (identification, bootloader start and
#     upload) against `curl -T tftp://` of the same file to the same
#     bootloader (started beforehand, not timed). Goal: ratio <= 1.1.
#   - 1 GB over HTTP: `vxtools flash` of a 4.0 board against `curl -T` to the
#     same upload address: wall time ratio (goal <= 1.1) and the peak
#     resident memory of vxtools (goal <= 32 MB).
#
#   bench/bench_flash.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/lib.sh"
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
lab=$here/../tests/lab/lab.sh
runs=${VX_BENCH_RUNS:-5}

require_lab_root
export VX_LAB_PREFIX=${VX_LAB_PREFIX:-vxl}fl
work=$build/bench-flash
mkdir -p "$work"

# Only the flash network and the host's interface on it.
export VX_LAB_LAYOUT=$work/layout.json
jq '{networks: [.networks[] | select(.id == "flash")],
     hosts: [.hosts[] | select(.namespace == "host")
             | .interfaces = [.interfaces[] | select(.network == "flash")]],
     controllers: [.controllers[] | select(.namespace == "fl35" or .namespace == "flbench")]}' \
    "$here/../tests/lab/controllers.json" >"$VX_LAB_LAYOUT"

trap '"$lab" down "$build" >/dev/null; rm -f "$work"/*.bin' EXIT
"$lab" up "$build" >/dev/null
host=$VX_LAB_PREFIX-host
vxtools=$build/vxtools
tftp_board=$(jq -r '.controllers[] | select(.namespace == "fl35") | .address' "$VX_LAB_LAYOUT")
http_board=$(jq -r '.controllers[] | select(.namespace == "flbench") | .address' "$VX_LAB_LAYOUT")
received=$build/lab-$VX_LAB_PREFIX/controllers/fl35/files

in_host() { ip netns exec "$host" "$@"; }
power_cycle() { in_host curl -sf -o /dev/null "http://$1/lab/power_cycle"; }
# tftpd writes a block after acknowledging it: give the last one a moment.
same_file() {
    local i
    for i in $(seq 300); do
        [ "$(stat -c %s "$2" 2>/dev/null)" = "$(stat -c %s "$1")" ] && break
        sleep 0.01
    done
    cmp -s "$1" "$2"
}

# ------------------------------------------------------------------ TFTP
head -c $((4 * 1024 * 1024)) /dev/urandom >"$work/fw4m.bin"
vx_times=() curl_times=()
for ((i = 1; i <= runs; i++)); do
    power_cycle "$tftp_board"
    start=$(now_ns)
    in_host "$vxtools" flash -f "$work/fw4m.bin" -i "$tftp_board" >"$work/tftp-vx.out"
    vx_times+=($(($(now_ns) - start)))
    same_file "$work/fw4m.bin" "$received/fw4m.bin" || { echo "TFTP: vxtools' file differs" >&2; exit 1; }

    power_cycle "$tftp_board"
    in_host curl -sf -o /dev/null -u admin:pulso "http://$tftp_board/stm.cgi?upgrade=imvdefa0"
    start=$(now_ns)
    in_host curl -sf -T "$work/fw4m.bin" "tftp://$tftp_board/fw4m.bin"
    curl_times+=($(($(now_ns) - start)))
    same_file "$work/fw4m.bin" "$received/fw4m.bin" || { echo "TFTP: curl's file differs" >&2; exit 1; }
done
vx=$(printf '%s\n' "${vx_times[@]}" | median)
curl=$(printf '%s\n' "${curl_times[@]}" | median)
awk -v vx="$vx" -v curl="$curl" -v runs="$runs" 'BEGIN {
    printf "TFTP 4 MB (median of %d): vxtools flash %.3f s (identification, bootloader, upload), curl -T tftp:// %.3f s (upload only), ratio %.2f (goal <= 1.1)\n",
           runs, vx / 1e9, curl / 1e9, vx / curl }'

# ------------------------------------------------------------------ HTTP
# A sparse gigabyte: read at memory speed, no disk needed.
truncate -s 1G "$work/fw1g.bin"
vx_times=() curl_times=() vx_rss=() curl_rss=()
for ((i = 1; i <= runs; i++)); do
    start=$(now_ns)
    in_host /usr/bin/time -f %M -o "$work/rss-vx" "$vxtools" flash -f "$work/fw1g.bin" -i "$http_board" \
        >"$work/http-vx.out"
    vx_times+=($(($(now_ns) - start)))
    vx_rss+=($(tail -1 "$work/rss-vx"))
    tail -1 "$work/http-vx.out" | grep -q "Flashing successful: True" || { echo "HTTP: vxtools failed" >&2; exit 1; }

    start=$(now_ns)
    in_host /usr/bin/time -f %M -o "$work/rss-curl" curl -sf -o /dev/null -u admin:pulso \
        -H "Content-Type: application/x-www-form-urlencoded; charset=UTF-8" \
        -T "$work/fw1g.bin" "http://$http_board/api/v1/upload_firmware/new_firmware"
    curl_times+=($(($(now_ns) - start)))
    curl_rss+=($(tail -1 "$work/rss-curl"))
done
vx=$(printf '%s\n' "${vx_times[@]}" | median)
curl=$(printf '%s\n' "${curl_times[@]}" | median)
vx_peak=$(printf '%s\n' "${vx_rss[@]}" | sort -n | tail -1)
curl_peak=$(printf '%s\n' "${curl_rss[@]}" | sort -n | tail -1)
awk -v vx="$vx" -v curl="$curl" -v runs="$runs" -v vr="$vx_peak" -v cr="$curl_peak" 'BEGIN {
    printf "HTTP 1 GB (median of %d): vxtools flash %.3f s, curl -T %.3f s, ratio %.2f (goal <= 1.1)\n",
           runs, vx / 1e9, curl / 1e9, vx / curl
    printf "HTTP 1 GB peak resident memory: vxtools %.1f MB (goal <= 32 MB), curl %.1f MB\n", vr / 1024, cr / 1024 }'
