#!/usr/bin/env bash
# The real program from the keyboard, in the lab's host namespace on a
# private X server, through three more flows, each in a fresh run of the
# program: an HTTP upload to the 4.0 controller, a TFTP flash canceled
# halfway, and the latest firmware fetched from a stand-in firmware server
# on the namespace's loopback and flashed from the dialog. Needs root, a lab
# that is up, Xvfb, xdotool and openssl; exit 77 else.
#   tests/gui/binary_lab_flows.sh BUILD_DIR
set -uo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
prefix=${VX_LAB_PREFIX:-vxl}
namespace=$prefix-host

[ "$(id -u)" -eq 0 ] || { echo "SKIP: the lab needs root" >&2; exit 77; }
for tool in Xvfb xdotool openssl; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed" >&2; exit 77; }
done
ip netns list | awk '{print $1}' | grep -qx "$namespace" || { echo "SKIP: the lab is not up" >&2; exit 77; }

if [ -z "${VX_IN_LAB:-}" ]; then
    exec ip netns exec "$namespace" env VX_IN_LAB=1 VX_LAB_PREFIX="$prefix" "$0" "$build"
fi

source "$here/xvfb_session.sh"
helper="$build/tests/gui/x11_helper"
controllers="$build/lab-$prefix/controllers"
work=$(mktemp -d)
app_pid=
server_pid=
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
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
ip link set lo up

# The firmware server on this namespace's loopback, with a certificate from
# a CA made for the occasion.
tls="$work/tls"
mkdir -p "$tls" "$work/server/files/vx35/1.30"
{
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=vx-test-ca \
        -keyout "$tls/ca.key" -out "$tls/ca.pem" &&
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=127.0.0.1 \
        -keyout "$tls/server.key" -out "$tls/server.csr" &&
    printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >"$tls/server.ext" &&
    openssl x509 -req -days 2 -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -CAcreateserial \
        -extfile "$tls/server.ext" -out "$tls/server.pem"
} >/dev/null 2>&1 || fail "cannot make the test certificates"
latest_bytes="$work/latest.bin"
head -c 70000 /dev/urandom >"$latest_bytes"
cp "$latest_bytes" "$work/server/files/vx35/1.30/vx35_1.30.bin"
"$build/vx_firmware_server" --cert "$tls/server.pem" --key "$tls/server.key" --root "$work/server" \
    --ready "$work/ready.json" >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 200); do [ -s "$work/ready.json" ] && break; sleep 0.05; done
[ -s "$work/ready.json" ] || fail "the firmware server did not start"
https_port=$(sed -n 's/.*"https": *\([0-9]*\).*/\1/p' "$work/ready.json")
[ -n "$https_port" ] || fail "no port in $(cat "$work/ready.json")"

# The program runs from a copy, with its settings beside it.
cp "$build/vxtools" "$build/vxtools_gui.so" "$work/"

# Writes the settings (address, file) and starts the program; the focus
# starts on "Find Ostrel devices", which is pressed so that the focus moves
# on to the list as in binary_lab.sh.
start_program() {
    printf '{"ip_address": "%s", "firmware": "%s", "geometry": "1100x480+0+0", "firmware_server": "https://127.0.0.1:%s/", "firmware_server_ca": "%s"}' \
        "$1" "$2" "$https_port" "$tls/ca.pem" >"$work/settings.json"
    (cd "$work" && exec ./vxtools) >"$work/out.log" 2>&1 &
    app_pid=$!
    window=$(wait_for_window VXTools 20) || fail "no window titled VXTools appeared"
    xdotool windowfocus --sync "$window" || fail "cannot focus the window"
    sleep 0.5
    xdotool key --window "$window" space
    sleep 3
    visible_windows >"$work/windows.before"
}

stop_program() {
    "$helper" close "$window" || fail "could not send the close request"
    for _ in $(seq 200); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.05; done
    kill -0 "$app_pid" 2>/dev/null && fail "the program did not end after the close request"
    wait "$app_pid"; local status=$?
    app_pid=
    [ $status -eq 0 ] || fail "the program ended with status $status"
}

# From the list, seven Tabs reach the flash button; three reach "Get the
# latest firmware".
to_flash_button() { xdotool key --window "$window" --delay 50 Tab Tab Tab Tab Tab Tab Tab; }
to_latest_button() { xdotool key --window "$window" --delay 50 Tab Tab Tab; }

# (a) An HTTP upload to the 4.0 controller.
http_file="$work/binary-http.bin"
head -c 300000 /dev/urandom >"$http_file"
rm -f "$controllers/fl40/upload.bin"
start_program 10.77.6.14 "$http_file"
to_flash_button
xdotool key --window "$window" Return
for _ in $(seq 150); do cmp -s "$controllers/fl40/upload.bin" "$http_file" && break; sleep 0.1; done
sleep 1
"$helper" screenshot "$shots/binary-http.png" 0 0 1600 1000 || fail "no screenshot"
cmp -s "$controllers/fl40/upload.bin" "$http_file" || fail "the 4.0 controller did not receive the file"
xdotool key Return
sleep 0.3
stop_program
echo "http upload passed"

# Visible windows that were not there when the program was ready (boxes
# and dialogs).
visible_windows() { xdotool search --onlyvisible --name '.*' 2>/dev/null | sort; }
new_windows() { comm -13 "$work/windows.before" <(visible_windows); }

# (b) A TFTP flash canceled while it waits for the bootloader: the 2.5
# controller that never starts one keeps the flash button reading "Cancel",
# and Return on it cancels. No box follows.
cancel_file="$work/binary-cancel.bin"
head -c 100000 /dev/urandom >"$cancel_file"
start_program 10.77.6.19 "$cancel_file"
to_flash_button
xdotool key --window "$window" Return
sleep 1
"$helper" screenshot "$shots/binary-cancel-button.png" 0 0 1100 480 || fail "no screenshot"
xdotool key --window "$window" Return
sleep 2
"$helper" screenshot "$shots/binary-cancel.png" 0 0 1600 1000 || fail "no screenshot"
[ -z "$(new_windows)" ] || fail "a box came up after the cancel: $(new_windows | xargs -r -n1 xdotool getwindowname)"
stop_program
echo "cancel passed"

# (c) "Get the latest firmware" asks the firmware server, shows the dialog,
# and Return takes its default, "Flash".
rm -f "$controllers/fl35/files/vx35_1.30.bin"
start_program 10.77.6.10 ""
to_latest_button
xdotool key --window "$window" Return
dialog=
for _ in $(seq 150); do dialog=$(new_windows | head -n 1); [ -n "$dialog" ] && break; sleep 0.1; done
[ -n "$dialog" ] || fail "no dialog came up"
sleep 0.5
"$helper" screenshot "$shots/binary-latest-dialog.png" 0 0 1600 1000 || fail "no screenshot"
xdotool key Return
stored="$controllers/fl35/files/vx35_1.30.bin"
for _ in $(seq 150); do cmp -s "$stored" "$latest_bytes" && break; sleep 0.1; done
sleep 1
"$helper" screenshot "$shots/binary-latest-flashed.png" 0 0 1600 1000 || fail "no screenshot"
cmp -s "$stored" "$latest_bytes" || fail "the controller does not hold the latest firmware"
cmp -s "$work/firmwares/vx35_1.30.bin" "$latest_bytes" || fail "the download is not beside the program"
xdotool key Return
sleep 0.3
stop_program
grep -qF "$work/firmwares/vx35_1.30.bin" "$work/settings.json" || fail "the download is not among the known firmware files: $(cat "$work/settings.json")"
echo "binary lab flows passed"
