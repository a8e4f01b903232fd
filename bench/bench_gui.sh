#!/usr/bin/env bash
# The window under a private X server: time from start to the window shown,
# and resident memory once shown, against an empty Qt window (the peer: what
# any Qt Widgets program pays) measured in the same run. Median of 5 starts.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
helper="$build/tests/gui/x11_helper"
for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null || { echo "bench_gui: $tool missing, skipped"; exit 0; }
done
[ -x "$helper" ] || { echo "bench_gui: $helper not built, skipped"; exit 0; }
source "$here/tests/gui/xvfb_session.sh"

work=$(mktemp -d)
pid=
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
    stop_xvfb
    rm -rf "$work"
}
trap cleanup EXIT
start_xvfb || { echo "bench_gui: Xvfb does not start, skipped"; exit 0; }
export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/run"
# No credential store: its look-up would time the session bus, not the window.
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/vxtools-bench-bus
mkdir -m 700 "$XDG_RUNTIME_DIR"
cp "$build/vxtools" "$build/vxtools_gui.so" "$work/"

# measure TITLE COMMAND...: prints "<ms to shown> <RSS kB once shown>"
measure() {
    local title=$1 start shown id rss
    shift
    start=$(now_ms)
    "$@" >/dev/null 2>&1 &
    pid=$!
    while :; do
        id=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -n 1) && [ -n "$id" ] && break
        kill -0 "$pid" 2>/dev/null || { echo "bench_gui: $title ended early" >&2; exit 1; }
        sleep 0.005
    done
    shown=$(now_ms)
    sleep 0.3
    rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")
    "$helper" close "$id"
    wait "$pid" 2>/dev/null || true
    pid=
    echo "$((shown - start)) $rss"
}

runs=5
: >"$work/vx" && : >"$work/peer"
for _ in $(seq $runs); do
    (cd "$work" && measure VXTools ./vxtools) >>"$work/vx"
    measure "Qt empty window" "$helper" window "Qt empty window" >>"$work/peer"
done
vx_ms=$(cut -d' ' -f1 "$work/vx" | median)
vx_kb=$(cut -d' ' -f2 "$work/vx" | median)
peer_ms=$(cut -d' ' -f1 "$work/peer" | median)
peer_kb=$(cut -d' ' -f2 "$work/peer" | median)
printf 'start to window shown: vxtools %d ms, empty Qt window %d ms, ratio %s\n' \
    "$vx_ms" "$peer_ms" "$(awk -v a="$vx_ms" -v b="$peer_ms" 'BEGIN {printf "%.2f", b ? a / b : 0}')"
printf 'resident memory when shown: vxtools %d kB, empty Qt window %d kB, ratio %s\n' \
    "$vx_kb" "$peer_kb" "$(awk -v a="$vx_kb" -v b="$peer_kb" 'BEGIN {printf "%.2f", b ? a / b : 0}')"
