#!/usr/bin/env bash
# The real program, driven from the keyboard alone, in the lab's host
# namespace on a private X server: finds the controllers, then flashes a
# file to the 3.5 controller of the flash network over TFTP and closes. The
# controller must hold the file, and the settings beside the program must
# list it. Needs root, a lab that is up, Xvfb and xdotool; exit 77 else.
#   tests/gui/binary_lab.sh BUILD_DIR
set -uo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
prefix=${VX_LAB_PREFIX:-vxl}
namespace=$prefix-host

[ "$(id -u)" -eq 0 ] || { echo "SKIP: the lab needs root" >&2; exit 77; }
for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed" >&2; exit 77; }
done
ip netns list | awk '{print $1}' | grep -qx "$namespace" || { echo "SKIP: the lab is not up" >&2; exit 77; }

if [ -z "${VX_IN_LAB:-}" ]; then
    exec ip netns exec "$namespace" env VX_IN_LAB=1 VX_LAB_PREFIX="$prefix" "$0" "$build"
fi

source "$here/xvfb_session.sh"
helper="$build/tests/gui/x11_helper"
work=$(mktemp -d)
app_pid=
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
    stop_xvfb
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; cat "$work/out.log" >&2 2>/dev/null; exit 1; }

start_xvfb || { echo "SKIP: Xvfb does not start here" >&2; exit 77; }
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/vxtools-test-bus
export QT_QPA_PLATFORM=xcb
export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
shots="$build/screenshots"
mkdir -p "$shots"

# The program runs from a copy, with its settings beside it: the form
# already names the controller and the file.
cp "$build/vxtools" "$build/vxtools_gui.so" "$work/"
firmware="$work/binary-lab.bin"
head -c 300000 /dev/urandom >"$firmware"
printf '{"ip_address": "10.77.6.10", "firmware": "%s", "geometry": "1100x480+0+0"}' "$firmware" >"$work/settings.json"
stored="$build/lab-$prefix/controllers/fl35/files/binary-lab.bin"
rm -f "$stored"

(cd "$work" && exec ./vxtools) >"$work/out.log" 2>&1 &
app_pid=$!
window=$(wait_for_window VXTools 20) || fail "no window titled VXTools appeared"
xdotool windowfocus --sync "$window" || fail "cannot focus the window"
sleep 0.5

# The focus starts on "Find Ostrel devices".
xdotool key --window "$window" space
sleep 3
"$helper" screenshot "$shots/binary-discovery.png" 0 0 1100 480 || fail "no screenshot"

# The pressed button was disabled while it searched, which moved the focus
# on to the list; from there Tab skips the two disabled buttons below it and
# walks the flasher form down to its flash button.
xdotool key --window "$window" --delay 50 Tab Tab Tab Tab Tab Tab Tab
"$helper" screenshot "$shots/binary-focus.png" 0 0 1100 480 || fail "no screenshot"
xdotool key --window "$window" Return
sleep 0.2
for _ in $(seq 100); do [ -s "$stored" ] && break; sleep 0.1; done
sleep 1
"$helper" screenshot "$shots/binary-success-box.png" 0 0 1600 1000 || fail "no screenshot"
cmp -s "$stored" "$firmware" || fail "the controller does not hold the flashed file"
# Return takes the success box away; then the window's close request.
xdotool key Return
sleep 0.3
"$helper" close "$window" || fail "could not send the close request"
for _ in $(seq 200); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.05; done
kill -0 "$app_pid" 2>/dev/null && fail "the program did not end after the close request"
wait "$app_pid"; status=$?
app_pid=
[ $status -eq 0 ] || fail "the program ended with status $status"
grep -qF "\"$firmware\"" "$work/settings.json" || fail "the flashed file is not among the known firmware files: $(cat "$work/settings.json")"
echo "binary lab test passed"
