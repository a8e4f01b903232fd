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
