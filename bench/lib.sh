# Sourced by the benchmark scripts: the clock and the statistics they share.

# The time now, in nanoseconds and in milliseconds.
now_ns() { date +%s%N; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# The median of the numbers on standard input, one a line: the middle one,
# or the mean of the two middle ones for an even count.
median() {
    sort -g | awk '{ v[NR] = $1 }
        END { if (NR == 0) exit 1; print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# A benchmark that needs the lab measures nothing without root: it says so
# and ends the script with status 0.
require_lab_root() {
    if [ "$(id -u)" -ne 0 ]; then
        echo "skipped: the lab needs root"
        exit 0
    fi
}

# The controllers at the addresses listed in file $2 switched off and on
# (no bootloader running, nothing received), from the lab's host namespace $1.
power_cycle_all() {
    ip netns exec "$1" xargs -P 16 -I '{}' curl -sf -o /dev/null "http://{}/lab/power_cycle" <"$2"
}

# File $2 (what a controller received) is file $1 byte for byte; tftpd
# writes a block after acknowledging it, so the last one gets a moment.
holds_file() {
    local size i
    size=$(stat -c %s "$1")
    for i in $(seq 300); do
        [ "$(stat -c %s "$2" 2>/dev/null)" = "$size" ] && break
        sleep 0.01
    done
    cmp -s "$1" "$2"
}
