#!/usr/bin/env bash
# Checks the package with lintian (no error, no warning), installs it into a
# fresh Debian 12 root (mmdebstrap, from this machine's own package sources)
# and checks it there:
#   1. `apt-get install ./vxtools_….deb` resolves the dependencies;
#   2. `vxtools --version` shows the package's version;
#   3. `vxtools discovery` run in the lab's host namespace finds what the
#      build tree's program finds there;
#   4. the window opens from /usr/bin/vxtools with its module from the
#      library folder (screenshot: BUILD_DIR/screenshots/package-window.png),
#      and keeps its settings in the user's data folder;
#   5. `dpkg -r vxtools` leaves none of its files behind.
# Prints how long each step took.
#
#   tests/package/install_test.sh BUILD_DIR      (root; `make package-test`)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../gui/xvfb_session.sh"
source "$here/window_check.sh"

[ "$(id -u)" -eq 0 ] || { echo "SKIP: the package test needs root (chroot, network namespaces)" >&2; exit 77; }
for tool in lintian mmdebstrap Xvfb xdotool unshare dpkg-deb; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed" >&2; exit 77; }
done
deb=$(ls -t "$build"/vxtools_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || { echo "FAIL: no package in $build (make package)" >&2; exit 1; }
version=$(dpkg-deb -f "$deb" Version)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
export VX_LAB_PREFIX=${VX_LAB_PREFIX:-vxl}
lab_host=$VX_LAB_PREFIX-host
tester=1000  # the window runs as an ordinary user, who cannot write /usr

work=$(mktemp -d /var/tmp/vxtools-package-test.XXXXXX)
root=$work/root
app_pid=
lab_up=
cleanup() {
    set +e
    [ -n "$app_pid" ] && kill "$(cat "$work/window.pid")" && wait "$app_pid"
    stop_xvfb
    [ -n "$lab_up" ] && "$here/../lab/lab.sh" down "$build" >/dev/null
    rm -rf --one-file-system "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

started=$SECONDS
step_start=$SECONDS
step() {  # ends the step before, names the next one
    [ -n "${step_name:-}" ] && printf '  %-44s %4ss\n' "$step_name" $((SECONDS - step_start))
    step_name=$1
    step_start=$SECONDS
}

# Runs a command in the root with /proc, /dev and the X server's sockets
# mounted in a mount namespace of its own (gone when the command ends).
#   in_root [-u] [-p PIDFILE] CMD...   -u: as the tester; -p: writes the
#                                      command's process id to PIDFILE
in_root() {
    local user=() pidfile=/dev/null
    [ "$1" = -u ] && { user=(--userspec="$tester:$tester"); shift; }
    [ "$1" = -p ] && { pidfile=$2; shift 2; }
    mkdir -p "$root/tmp/.X11-unix"
    unshare --mount --propagation private -- sh -c '
        root=$1 pidfile=$2; shift 2
        mount -t proc proc "$root/proc" && mount --rbind /dev "$root/dev" &&
            { [ ! -d /tmp/.X11-unix ] || mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"; } &&
            echo $$ >"$pidfile" && exec chroot "$@"' sh "$root" "$pidfile" "${user[@]}" "$root" "$@"
}

echo "package test of $(basename "$deb")"
step "lintian"
lintian --fail-on error,warning "$deb" | sed 's/^/  /' || fail "lintian finds errors or warnings"

step "fresh Debian 12 root, package installed"
mapfile -t sources < <("$here/host_sources.py")
name=$(basename "$deb")
# Downloaded packages are kept between runs; the root itself is always new.
cache=$build/package-test-cache
mkdir -p "$cache"
mmdebstrap --quiet --variant=apt --mode=root --skip=essential/unlink \
    --setup-hook='mkdir -p "$1/var/cache/apt/archives/"' \
    --setup-hook='sync-in "'"$cache"'" /var/cache/apt/archives/' \
    --customize-hook='copy-in "'"$deb"'" /tmp' \
    --customize-hook='chroot "$1" sh -c "cd /tmp && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends ./'"$name"'" >"'"$work"'/apt.log" 2>&1' \
    --customize-hook='sync-out /var/cache/apt/archives "'"$cache"'"' \
    bookworm "$root" "${sources[@]}" || { cat "$work/apt.log" >&2; fail "mmdebstrap or the installation failed"; }
grep -E '^[0-9]+ upgraded, [0-9]+ newly installed' "$work/apt.log" | sed 's/^/  /' || true
in_root dpkg-query -W -f='${Status}\n' vxtools | grep -q 'install ok installed' || fail "vxtools is not installed"

step "vxtools --version"
shown=$(in_root vxtools --version)
[ "$shown" = "$version" ] || fail "vxtools --version shows '$shown', the package is $version"
module=/usr/lib/$multiarch/vxtools/vxtools_gui.so
[ -f "$root$module" ] || fail "no window module at $module"

step "discovery in the lab"
lab_up=1
"$here/../lab/lab.sh" up "$build" >/dev/null || fail "the lab does not come up"
expected=$(ip netns exec "$lab_host" "$build/vxtools" discovery | sort)
[ -n "$expected" ] || fail "the build tree's program finds no controller in the lab"
found=$(ip netns exec "$lab_host" unshare --mount --propagation private -- sh -c \
    'mount -t proc proc "$1/proc" && exec chroot "$1" vxtools discovery' sh "$root" | sort)
[ "$found" = "$expected" ] || fail "the installed program found:
$found
the build tree's program:
$expected"
echo "  found $(wc -l <<<"$found") controllers"
"$here/../lab/lab.sh" down "$build" >/dev/null
lab_up=

step "window under Xvfb"
start_xvfb || fail "Xvfb does not start"
mkdir -m 700 "$work/run"
export XDG_RUNTIME_DIR=$work/run  # the screenshot helper's
home=/home/tester
mkdir -p "$root$home" "$root/tmp/run-$tester"
chown "$tester:$tester" "$root$home" "$root/tmp/run-$tester"
chmod 700 "$root/tmp/run-$tester"
in_root -u -p "$work/window.pid" env -i HOME=$home DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=/tmp/run-$tester \
    DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/vxtools-test-bus /usr/bin/vxtools >"$work/window.log" 2>&1 &
app_pid=$!
await_window
check_module "$(cat "$work/window.pid")" "$root$module" "$module"
mkdir -p "$build/screenshots"
sleep 0.5  # the first paint
"$build/tests/gui/x11_helper" screenshot "$build/screenshots/package-window.png" 165 165 1068 392 ||
    fail "no screenshot"
# A moved window writes its settings at close: into the user's data folder,
# as /usr/bin is not the user's to write.
close_window "$root$home/.local/share/VXTools/settings.json" "$root/usr/bin"
stop_xvfb

step "dpkg -r vxtools"
chroot "$root" dpkg-query -L vxtools >"$work/files"
chroot "$root" dpkg -r vxtools >/dev/null || fail "dpkg -r failed"
left=()
while read -r path; do
    [ -e "$root$path" ] || continue
    # Folders stay while they hold something or belong to other packages too.
    if [ ! -d "$root$path" ]; then
        left+=("$path")
    elif [ -z "$(ls -A "$root$path")" ] && ! chroot "$root" dpkg-query -S "$path" >/dev/null 2>&1; then
        left+=("$path")
    fi
done <"$work/files"
[ ${#left[@]} -eq 0 ] || fail "left behind: ${left[*]}"
stray=$(cd "$root" && find usr etc var/lib/dpkg/info -path '*vxtools*' 2>/dev/null)
[ -z "$stray" ] || fail "left behind: $stray"

step ""
echo "package test passed in $((SECONDS - started))s; screenshot in $build/screenshots/package-window.png"
