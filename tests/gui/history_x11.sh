#!/usr/bin/env bash
# Runs history_x11 (the flash history dialog of the real window) on a
# private X server; its screenshots land in BUILD_DIR/screenshots/.
# Exit 77 (skipped) without Xvfb.
#   tests/gui/history_x11.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
command -v Xvfb >/dev/null || { echo "SKIP: Xvfb is not installed" >&2; exit 77; }
source "$here/xvfb_session.sh"
work=$(mktemp -d)
cleanup() {
    stop_xvfb || true
    rm -rf "$work"
}
trap cleanup EXIT
start_xvfb || { echo "SKIP: Xvfb does not start here" >&2; exit 77; }
# No session bus: the credential store is unusable, which the window must
# bear without a word.
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/vxtools-test-bus
export QT_QPA_PLATFORM=xcb
export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
"$build/tests/gui/history_x11"
echo "history dialog pictured in $build/screenshots/history-dialog.png"
