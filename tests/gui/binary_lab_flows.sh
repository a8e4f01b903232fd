#!/usr/bin/env bash
# The real program from the keyboard, in the lab's host namespace on a
# private X server, through three more flows, each in a fresh run of the
# program: an HTTP upload to the 4.0 controller, a TFTP flash canceled while
# the controller holds back its answer, and the latest firmware fetched from
# a stand-in firmware server on the namespace's loopback and flashed from the
# dialog. Needs root, a lab that is up, Xvfb, xdotool and openssl; exit 77
# else.
#   tests/gui/binary_lab_flows.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lab_x11.sh"
lab_x11_enter "$1" openssl

server_pid=
lab_x11_cleanup_more() {
    rm -f "$controllers/flhold/tftp-hold"
    if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
}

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
for _ in $(seq 1200); do [ -s "$work/ready.json" ] && break; sleep 0.05; done
[ -s "$work/ready.json" ] || fail "the firmware server did not start"
https_port=$(sed -n 's/.*"https": *\([0-9]*\).*/\1/p' "$work/ready.json")
[ -n "$https_port" ] || fail "no port in $(cat "$work/ready.json")"

# Starts the program with the form naming the address and file given. The
# focus starts on "Find Ostrel devices"; Tab moves it on to the list, as the
# search does in binary_lab.sh.
start_flows_program() {
    start_program "$(printf '{"ip_address": "%s", "firmware": "%s", "geometry": "1100x480+0+0", "firmware_server": "https://127.0.0.1:%s/", "firmware_server_ca": "%s"}' \
        "$1" "$2" "$https_port" "$tls/ca.pem")"
    xdotool key --window "$window" Tab
}

# From the list, seven Tabs reach the flash button; three reach "Get the
# latest firmware".
to_flash_button() { xdotool key --window "$window" --delay 50 Tab Tab Tab Tab Tab Tab Tab; }
to_latest_button() { xdotool key --window "$window" --delay 50 Tab Tab Tab; }

# (a) An HTTP upload to the 4.0 controller.
http_file="$work/binary-http.bin"
head -c 300000 /dev/urandom >"$http_file"
rm -f "$controllers/fl40/upload.bin"
start_flows_program 10.77.6.14 "$http_file"
to_flash_button
xdotool key --window "$window" Return
box=$(wait_for_new_window 120) || fail "no box came up after the upload"
"$helper" screenshot "$shots/binary-http.png" 0 0 1600 1000 || fail "no screenshot"
# The controller closes the file it streamed the body into after answering.
wait_for_same_file 60 "$controllers/fl40/upload.bin" "$http_file" || fail "the 4.0 controller did not receive the file"
answer_box "$box"
stop_program
echo "http upload passed"

# (b) A TFTP flash canceled while it waits for the bootloader's answer: the
# relay in front of the "flhold" controller keeps the write request back, so
# the flash button reads "Cancel" until Return on it cancels; the client's
# next copy of the request carries the cancel. No box follows.
cancel_file="$work/binary-cancel.bin"
head -c 100000 /dev/urandom >"$cancel_file"
echo 0 >"$controllers/flhold/tftp-hold"
start_flows_program 10.77.6.23 "$cancel_file"
to_flash_button
xdotool key --window "$window" Return
for _ in $(seq 1200); do [ "$(cat "$controllers/flhold/tftp-held" 2>/dev/null)" = 0 ] && break; sleep 0.05; done
[ "$(cat "$controllers/flhold/tftp-held" 2>/dev/null)" = 0 ] || fail "the flash sent no write request"
"$helper" screenshot "$shots/binary-cancel-button.png" 0 0 1100 480 || fail "no screenshot"
xdotool key --window "$window" Return
# The cancel ends the flash at the client's next copy of the request, within
# a few seconds; no box may come up then (nor later: closing waits for the
# flash to end).
if box=$(wait_for_new_window 10); then
    fail "a box came up after the cancel: $(xdotool getwindowname "$box")"
fi
"$helper" screenshot "$shots/binary-cancel.png" 0 0 1600 1000 || fail "no screenshot"
stop_program
rm -f "$controllers/flhold/tftp-hold"
[ ! -e "$controllers/flhold/files/binary-cancel.bin" ] || fail "the canceled flash wrote the file"
echo "cancel passed"

# (c) "Get the latest firmware" asks the firmware server, shows the dialog,
# and Return takes its default, "Flash".
rm -f "$controllers/fl35/files/vx35_1.30.bin"
start_flows_program 10.77.6.10 ""
to_latest_button
xdotool key --window "$window" Return
dialog=$(wait_for_new_window 120) || fail "no dialog came up"
"$helper" screenshot "$shots/binary-latest-dialog.png" 0 0 1600 1000 || fail "no screenshot"
answer_box "$dialog"
box=$(wait_for_new_window 120 "$dialog") || fail "no box came up after the flash"
"$helper" screenshot "$shots/binary-latest-flashed.png" 0 0 1600 1000 || fail "no screenshot"
stored="$controllers/fl35/files/vx35_1.30.bin"
cmp -s "$stored" "$latest_bytes" || fail "the controller does not hold the latest firmware"
cmp -s "$work/firmwares/vx35_1.30.bin" "$latest_bytes" || fail "the download is not beside the program"
answer_box "$box"
stop_program
grep -qF "$work/firmwares/vx35_1.30.bin" "$work/settings.json" || fail "the download is not among the known firmware files: $(cat "$work/settings.json")"
echo "binary lab flows passed"
