#!/usr/bin/env bash
# The real program in the lab's host namespace on a private X server flashes
# three controllers at once from "Flash several controllers…", opened with
# the keyboard's menu key on the controller list: an HTTP upload (ft40), a
# TFTP flash held by its relay until the running dialog has been pictured
# (fthold1), and a controller whose web side forbids every request (fl403). Both good
# controllers must hold the file and come back; the dialog's title must
# carry the summary; the file must join the known firmware files.
# Each controller's flash must be in the history, recorded as the window's.
# Screenshots: BUILD_DIR/screenshots/fleet-dialog-{running,finished}.png.
# Needs root, a lab that is up, Xvfb, xdotool and jq; exit 77 else.
#   tests/gui/fleet_lab.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lab_x11.sh"
lab_x11_enter "$1" jq

held=fthold1
lab_x11_cleanup_more() { rm -f "$controllers/$held/tftp-hold"; }

firmware="$work/fleet-lab.bin"
head -c 200000 /dev/urandom >"$firmware"
rm -f "$controllers/ft40/upload.bin" "$controllers/$held/files/fleet-lab.bin" "$controllers/fl403/files/fleet-lab.bin"
# The good controllers as they are switched on: on their first version, as
# their records must say (the forbidding one answers no request at all).
for address in 10.77.6.33 10.77.6.42; do
    curl -sf -o /dev/null "http://$address/lab/power_cycle" || fail "cannot switch $address off and on"
done
start_program "$(printf '{"firmware": "%s", "geometry": "1100x480+0+0"}' "$firmware")"

# Keys through the server (XTEST) to window $1, given the keyboard first.
keys_to() {
    local target=$1
    shift
    xdotool windowfocus --sync "$target"
    xdotool key --delay 50 "$@"
}

# The focus starts on "Find Ostrel devices"; Tab moves it on to the list,
# whose menu key opens the context menu. The first entry that can be
# chosen on an empty list is "Flash several controllers…".
xdotool key --window "$window" Tab
keys_to "$window" Menu Down Return
dialog=$(wait_for_window "VXTools - Flash several controllers" 60) || fail "the dialog did not open"

# Three controllers the discovery did not list, by "Add address…" (Alt+A).
for address in 10.77.6.33 10.77.6.42 10.77.6.22; do
    keys_to "$dialog" alt+a
    ask=$(wait_for_window "VXTools - Add address" 60) || fail "no address box came up"
    xdotool windowfocus --sync "$ask"
    xdotool type --delay 20 "$address"
    xdotool key Return
    wait_for_window_gone 60 "$ask" || fail "the address box did not close"
done

# The held controller's relay keeps back block 4 until the picture is taken.
echo 4 >"$controllers/$held/tftp-hold"
keys_to "$dialog" alt+s
for _ in $(seq 2400); do [ "$(cat "$controllers/$held/tftp-held" 2>/dev/null)" = 4 ] && break; sleep 0.05; done
[ "$(cat "$controllers/$held/tftp-held" 2>/dev/null)" = 4 ] || fail "the held controller's flash did not reach block 4"
"$helper" screenshot "$shots/fleet-dialog-running.png" 0 0 1600 1000 || fail "no screenshot"
rm -f "$controllers/$held/tftp-hold"

# The summary comes with the title once every controller has ended.
done_window=$(wait_for_window_matching "^VXTools - Flash several controllers: " 240) || fail "the run did not end"
"$helper" screenshot "$shots/fleet-dialog-finished.png" 0 0 1600 1000 || fail "no screenshot"
title=$(xdotool getwindowname "$done_window")
[ "$title" = "VXTools - Flash several controllers: 2 flashed, 0 skipped, 1 failed" ] || fail "summary: $title"
cmp -s "$controllers/ft40/upload.bin" "$firmware" || fail "the 4.0 controller does not hold the file"
cmp -s "$controllers/$held/files/fleet-lab.bin" "$firmware" || fail "the held controller does not hold the file"
[ ! -e "$controllers/fl403/files/fleet-lab.bin" ] || fail "the forbidding controller got the file"

keys_to "$done_window" Escape
wait_for_window_gone 60 "$done_window" || fail "the dialog did not close"
stop_program
jq -e --arg f "$firmware" '.firmwares | index($f) != null' "$work/settings.json" >/dev/null ||
    fail "the flashed file is not among the known firmware files: $(cat "$work/settings.json")"
# The run's three records, read back by the command line, field by field
# (added by address, the controllers have no names).
"$build/vxtools" history --json >"$work/history.json" || fail "the history cannot be read"
sha=$(sha256sum "$firmware" | awk '{print $1}')
jq -e --arg f "$firmware" --arg sha "$sha" --arg version "$("$build/vxtools" --version | awk '{print $NF}')" '
    length == 3
    and (map(.run_id) | unique | length) == 1
    and all(.[]; .source == "window" and .firmware_file == $f and .firmware_sha256 == $sha
                 and .firmware_size == 200000 and .program_version == $version and .os_user == "root"
                 and (.started_at | test("^[0-9-]{10}T[0-9:.]+Z$")) and .ended_at >= .started_at
                 and (.duration_s | type) == "number")
    and (map({(.ip_address): [.name, .hw_version, .fw_tag, .sw_version_before, .sw_version_after, .transport,
                              .outcome, .message]}) | add) == {
        "10.77.6.33": [null, "4.0", "vx40", "2.3", "1.20", "http", "flashed", "came back on 1.20"],
        "10.77.6.42": [null, "3.5", "vx35", "1.16", "1.20", "tftp", "flashed", "came back on 1.20"],
        "10.77.6.22": [null, null, null, null, null, null, "failed", "403 Forbidden"]}' "$work/history.json" >/dev/null ||
    fail "the history does not hold the run as it was: $(cat "$work/history.json")"
echo "fleet lab test passed"
