#!/usr/bin/env bash
# The real program, driven from the keyboard alone, in the lab's host
# namespace on a private X server: finds the controllers, then flashes a
# file to the 3.5 controller of the flash network over TFTP and closes. The
# controller must hold the file, and the settings beside the program must
# list it. Needs root, a lab that is up, Xvfb and xdotool; exit 77 else.
#   tests/gui/binary_lab.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lab_x11.sh"
lab_x11_enter "$1"

# The form already names the controller and the file.
firmware="$work/binary-lab.bin"
head -c 300000 /dev/urandom >"$firmware"
stored="$controllers/fl35/files/binary-lab.bin"
rm -f "$stored"
start_program "$(printf '{"ip_address": "10.77.6.10", "firmware": "%s", "geometry": "1100x480+0+0"}' "$firmware")"

# The focus starts on "Find Ostrel devices". The discovery takes its two
# seconds; the picture is taken after them (it checks nothing).
xdotool key --window "$window" space
sleep 3
"$helper" screenshot "$shots/binary-discovery.png" 0 0 1100 480 || fail "no screenshot"

# The pressed button was disabled while it searched, which moved the focus
# on to the list; from there Tab skips the two disabled buttons below it and
# walks the flasher form down to its flash button.
xdotool key --window "$window" --delay 50 Tab Tab Tab Tab Tab Tab Tab
"$helper" screenshot "$shots/binary-focus.png" 0 0 1100 480 || fail "no screenshot"
xdotool key --window "$window" Return
# The success box comes up once the controller has acknowledged the last block.
box=$(wait_for_new_window 120) || fail "no box came up after the flash"
"$helper" screenshot "$shots/binary-success-box.png" 0 0 1600 1000 || fail "no screenshot"
cmp -s "$stored" "$firmware" || fail "the controller does not hold the flashed file"
answer_box "$box"
stop_program
grep -qF "\"$firmware\"" "$work/settings.json" || fail "the flashed file is not among the known firmware files: $(cat "$work/settings.json")"
echo "binary lab test passed"
