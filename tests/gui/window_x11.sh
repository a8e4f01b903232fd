#!/usr/bin/env bash
# Starts the real program without arguments under a private X server, waits
# for its window, saves a screenshot (build/screenshots/window.png), closes it
# the way a window manager's close box does, and checks what became of the
# settings file beside the program. Exit 77 (skipped) without Xvfb/xdotool.
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed" >&2; exit 77; }
done
helper="$build/tests/gui/x11_helper"
source "$here/xvfb_session.sh"

work=$(mktemp -d)
app_pid=
cleanup() {
    if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; fi
    stop_xvfb || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

start_xvfb || { echo "SKIP: Xvfb does not start here" >&2; exit 77; }
# No session bus: the credential store is unusable, which the window must
# bear without a word.
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/vxtools-test-bus
export QT_QPA_PLATFORM=xcb
export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"

# The program keeps its settings beside itself, so it runs from a copy.
cp "$build/vxtools" "$build/vxtools_gui.so" "$work/"
settings="$work/settings.json"

run_window() {  # starts the program, waits for its window; sets app_pid, window
    (cd "$work" && exec ./vxtools) >"$work/out.log" 2>&1 &
    app_pid=$!
    window=$(wait_for_window VXTools 60) || fail "no window titled VXTools appeared"
}

close_window() {  # the close box's request, then the program must end with 0
    "$helper" close "$window" || fail "could not send the close request"
    local status=0 waited=0
    while kill -0 "$app_pid" 2>/dev/null; do
        sleep 0.05
        waited=$((waited + 1))
        [ $waited -gt 1200 ] && { cat "$work/out.log" >&2; fail "the program did not end after the close request"; }
    done
    wait "$app_pid" || status=$?
    app_pid=
    [ $status -eq 0 ] || { cat "$work/out.log" >&2; fail "the program ended with status $status"; }
}

geometry_of() {  # "WxH+X+Y" of the window as the X server has it
    eval "$(xdotool getwindowgeometry --shell "$1")"
    echo "${WIDTH}x${HEIGHT}+${X}+${Y}"
}

# 1. First start: defaults, window at 1048x372+175+175; closing without a
#    change writes no settings file at all.
run_window
sleep 0.5
geometry=$(geometry_of "$window")
[ "$geometry" = "1048x372+175+175" ] || fail "first start opened at $geometry"
mkdir -p "$build/screenshots"
"$helper" screenshot "$build/screenshots/window.png" 165 165 1068 392 || fail "no screenshot"
close_window
[ ! -e "$settings" ] || fail "an unchanged first run wrote $(cat "$settings")"

# 2. A file from an earlier version (password inside, members out of order,
#    one unknown member): moving the window rewrites it in order, without the
#    password, the unknown member behind "geometry".
printf '%s' '{"geometry": "1100x400+40+50", "extra": [1, "z"], "password": "old", "username": "j\u00fcrgen"}' >"$settings"
run_window
sleep 0.5
geometry=$(geometry_of "$window")
[ "$geometry" = "1100x400+40+50" ] || fail "saved geometry not restored: $geometry"
xdotool windowmove --sync "$window" 300 200
sleep 0.3
close_window
expected=$(printf '{\n  "ip_address": "192.168.1.100",\n  "username": "j\\u00fcrgen",\n  "firmwares": [],\n  "firmware": "",\n  "geometry": "1100x400+300+200",\n  "extra": [\n    1,\n    "z"\n  ]\n}')
actual=$(cat "$settings"; echo x)
actual=${actual%x}
[ "$actual" = "$expected" ] || fail "settings written as:
$actual
expected:
$expected"
[ "$(tail -c 1 "$settings")" = "}" ] || fail "the file ends after its closing brace"

# 3. A damaged file is kept aside as settings.json.bad when the next write
#    replaces it.
printf '{"geometry": "1048x372+10+10", ' >"$settings"
run_window
sleep 0.3
xdotool windowmove --sync "$window" 20 30
sleep 0.3
close_window
[ "$(cat "$settings.bad")" = '{"geometry": "1048x372+10+10", ' ] || fail "the damaged file was not kept"
grep -q '"geometry": "1048x372+20+30"' "$settings" || fail "no new settings after a damaged file"

echo "window test passed; screenshot in $build/screenshots/window.png"
