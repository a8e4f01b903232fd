#!/usr/bin/env bash
# Makes the package from the build tree, unpacks it into a temporary folder
# (dpkg-deb -x) and runs the program from there: `--version` shows the
# package's version, and the window opens from the unpacked usr/bin/vxtools
# with the module from the unpacked library folder; though it may write in
# its own folder, it keeps its settings in the user's data folder, as an
# installed copy does. A program copied away from its module says where it
# looked. Exit 77 (skipped) without the tools.
#
#   tests/package/extracted_test.sh BUILD_DIR
set -uo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
for tool in cpack dpkg-deb dpkg-shlibdeps Xvfb xdotool; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed" >&2; exit 77; }
done
source "$here/../gui/xvfb_session.sh"
source "$here/window_check.sh"

work=$(mktemp -d)
app_pid=
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
    stop_xvfb
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$work"/out/vxtools_*.deb)
dpkg-deb -x "$deb" "$work/root" || fail "cannot unpack $deb"
program=$work/root/usr/bin/vxtools

shown=$("$program" --version) || fail "--version failed"
[ "$shown" = "$(dpkg-deb -f "$deb" Version)" ] || fail "--version shows '$shown', the package is $(dpkg-deb -f "$deb" Version)"

module=$(cd "$work/root" && find usr/lib -name vxtools_gui.so)
[ -n "$module" ] || fail "no window module in the package"

# Alone, the program cannot open its window and names both places it looked.
mkdir "$work/alone"
cp "$program" "$work/alone/"
message=$("$work/alone/vxtools" 2>&1)
status=$?
[ $status -eq 1 ] || fail "a lone program ended with status $status"
[[ $message == *"cannot open the window"*"$work/alone"*"$(dirname "${module#usr/}")"* ]] ||
    fail "the message does not say where it looked: $message"

start_xvfb || { echo "SKIP: Xvfb does not start here" >&2; exit 77; }
mkdir -m 700 "$work/run"
(cd "$work" && exec env -u XDG_DATA_HOME HOME="$work/home" XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=xcb \
    DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/vxtools-test-bus "$program") >"$work/window.log" 2>&1 &
app_pid=$!
await_window
check_module "$app_pid" "$work/root/$module"
close_window "$work/home/.local/share/VXTools/settings.json" "$work/root/usr/bin"
echo "the unpacked package runs: version $shown, window module $module"
