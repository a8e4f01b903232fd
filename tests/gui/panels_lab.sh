#!/usr/bin/env bash
# Runs lab_panels (the window's panels with the real device side) inside the
# lab's host namespace, on a private X server started in that namespace too.
# Needs root, a lab that is up (lab.sh up) and Xvfb; exit 77 (skipped) else.
#   tests/gui/panels_lab.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
prefix=${VX_LAB_PREFIX:-vxl}
namespace=$prefix-host

[ "$(id -u)" -eq 0 ] || { echo "SKIP: the lab needs root" >&2; exit 77; }
command -v Xvfb >/dev/null || { echo "SKIP: Xvfb is not installed" >&2; exit 77; }
ip netns list | awk '{print $1}' | grep -qx "$namespace" || { echo "SKIP: the lab is not up" >&2; exit 77; }

exec ip netns exec "$namespace" env VX_PANELS_LAB=1 VX_LAB_PREFIX="$prefix" BUILD="$build" HERE="$here" \
    bash -euo pipefail -c '
    source "$HERE/xvfb_session.sh"
    trap stop_xvfb EXIT
    start_xvfb || { echo "SKIP: Xvfb does not start here" >&2; exit 77; }
    export QT_QPA_PLATFORM=xcb DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/vxtools-test-bus
    "$BUILD/tests/gui/lab_panels"'
