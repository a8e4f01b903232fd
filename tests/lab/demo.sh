#!/usr/bin/env bash
# Shows vxtools at work in the test lab: brings the lab up, runs the
# discovery in the lab's host namespace, and takes the lab down again on the
# way out, whatever happens.
#
#   tests/lab/demo.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
prefix=${VX_LAB_PREFIX:-vxl}
host=$prefix-host

if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: the lab needs root"
    exit 0
fi

# Prints a command, then runs it.
show() {
    echo "\$ $*"
    "$@"
}

trap 'echo; show "$here/lab.sh" down "$build"' EXIT
show "$here/lab.sh" up "$build"

echo
echo "# The emulated controllers (namespace, network, address, name, reply options)."
jq -r '.controllers[] | [.namespace, .network, (.address // "\(.addresses.count) addresses"),
       (.name | @json), (.discovery // {} | tojson)] | @tsv' "$here/controllers.json" | column -t -s $'\t'

echo
echo "# The host namespace $host: its addresses and routes (only eth0 has a gateway)."
show ip -n "$host" -brief -4 address show
show ip -n "$host" route show

echo
echo "# Discovery from $host: one line per reply, bad replies and the"
echo "# gateway-less network left out."
status=0
show ip netns exec "$host" "$build/vxtools" discovery || status=$?
echo "(status $status)"

echo
echo "# Flashing from $host: a 3.5 board over TFTP (its bootloader started over"
echo "# HTTP), then a 4.0 board over HTTP. The controllers keep what they received"
echo "# under $build/lab-$prefix/controllers/."
firmware=$build/demo-firmware.bin
head -c 40000 /dev/urandom >"$firmware"
for board in 10.77.6.10 10.77.6.14; do
    status=0
    show ip netns exec "$host" "$build/vxtools" flash -f "$firmware" -i "$board" || status=$?
    echo "(status $status)"
done
# The bootloader may close the file only after its last acknowledgement.
stored=$build/lab-$prefix/controllers/fl35/files/demo-firmware.bin
for _ in $(seq 600); do cmp -s "$firmware" "$stored" && break; sleep 0.05; done
cmp "$firmware" "$stored" && echo "the 3.5 board stored the file byte for byte"
cmp "$firmware" "$build/lab-$prefix/controllers/fl40/upload.bin" &&
    echo "the 4.0 board received the file byte for byte"
rm -f "$firmware"
