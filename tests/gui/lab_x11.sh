# Sourced by the tests that drive the real program from the keyboard against
# the controller lab (binary_lab.sh, binary_lab_flows.sh): what they check
# first, and the set-up and clean-up they share.
#
#   source "$here/lab_x11.sh"
#   lab_x11_enter BUILD_DIR [TOOL...]
#
# lab_x11_enter skips (exit 77) without root, a lab that is up, Xvfb,
# xdotool or one of the TOOLs; runs the script again inside the lab's host
# namespace; starts a private X server there; and makes a work folder with a
# copy of the program. It sets build, prefix, controllers (the emulated
# controllers' folders), work, helper (x11_helper) and shots (the screenshot
# folder), and VXTOOLS_HISTORY to a history in the work folder. Everything is stopped and removed on exit; a script adds its own
# clean-up by defining lab_x11_cleanup_more.

skip() { echo "SKIP: $*" >&2; exit 77; }
fail() {
    echo "FAIL: $*" >&2
    if [ -s "$work/out.log" ]; then cat "$work/out.log" >&2; fi
    exit 1
}

lab_x11_enter() {
    local build_arg=$1 tool
    shift
    build=$(cd "$build_arg" && pwd)
    prefix=${VX_LAB_PREFIX:-vxl}
    local namespace=$prefix-host script
    script=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
    [ "$(id -u)" -eq 0 ] || skip "the lab needs root"
    for tool in Xvfb xdotool "$@"; do
        command -v "$tool" >/dev/null || skip "$tool is not installed"
    done
    ip netns list | awk '{print $1}' | grep -qx "$namespace" || skip "the lab is not up"
    if [ -z "${VX_IN_LAB:-}" ]; then
        exec ip netns exec "$namespace" env VX_IN_LAB=1 VX_LAB_PREFIX="$prefix" "$script" "$build"
    fi

    source "$(dirname "${BASH_SOURCE[0]}")/xvfb_session.sh"
    helper=$build/tests/gui/x11_helper
    controllers=$build/lab-$prefix/controllers
    work=$(mktemp -d)
    app_pid=
    trap lab_x11_cleanup EXIT
    start_xvfb || skip "Xvfb does not start here"
    # No session bus: the credential store is unusable, which the window
    # must bear without a word.
    export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/vxtools-test-bus
    export QT_QPA_PLATFORM=xcb
    export XDG_RUNTIME_DIR="$work/run"
    # The window's flashes are recorded here, never in the user's history.
    export VXTOOLS_HISTORY="$work/history.sqlite3"
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    # The program's flashes are recorded here, never in the user's history.
    export VXTOOLS_HISTORY="$work/history.sqlite3"
    shots=$build/screenshots
    mkdir -p "$shots"
    ip link set lo up
    # The program keeps its settings beside itself, so it runs from a copy.
    cp "$build/vxtools" "$build/vxtools_gui.so" "$work/"
}

lab_x11_cleanup() {
    if [ -n "${app_pid:-}" ]; then
        kill "$app_pid" 2>/dev/null || true
        wait "$app_pid" 2>/dev/null || true
    fi
    if declare -F lab_x11_cleanup_more >/dev/null; then lab_x11_cleanup_more || true; fi
    stop_xvfb || true
    rm -rf "$work"
}

# Starts the program with the settings given (a JSON object written beside
# it) and waits for its window, then gives it the keyboard: sets app_pid and
# window, and notes the windows visible then (see new_windows).
start_program() {
    printf '%s' "$1" >"$work/settings.json"
    (cd "$work" && exec ./vxtools) >"$work/out.log" 2>&1 &
    app_pid=$!
    window=$(wait_for_window VXTools 60) || fail "no window titled VXTools appeared"
    xdotool windowfocus --sync "$window" || fail "cannot focus the window"
    visible_windows >"$work/windows.before"
}

# The close box's request; the program must then end with status 0.
stop_program() {
    "$helper" close "$window" || fail "could not send the close request"
    local status=0
    for _ in $(seq 1200); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.05; done
    kill -0 "$app_pid" 2>/dev/null && fail "the program did not end after the close request"
    wait "$app_pid" || status=$?
    app_pid=
    [ $status -eq 0 ] || fail "the program ended with status $status"
}

visible_windows() { xdotool search --onlyvisible --name '.*' 2>/dev/null | sort || true; }

# Visible windows that were not there when the program was ready (boxes
# and dialogs).
new_windows() { comm -13 "$work/windows.before" <(visible_windows); }

# Waits up to $1 seconds for a new visible window other than those given
# after it (ids); prints its id.
wait_for_new_window() {
    local deadline=$((SECONDS + $1)) id
    shift
    while [ $SECONDS -lt $deadline ]; do
        for id in $(new_windows); do
            [[ " $* " == *" $id "* ]] || { echo "$id"; return 0; }
        done
        sleep 0.05
    done
    return 1
}

# Waits up to $1 seconds until window $2 is no longer visible.
wait_for_window_gone() {
    local deadline=$((SECONDS + $1))
    while [ $SECONDS -lt $deadline ]; do
        visible_windows | grep -qx "$2" || return 0
        sleep 0.05
    done
    return 1
}

# Answers the box (or dialog) $1 with Return, its default button, and waits
# until it is gone. The key goes through the server as a real one (XTEST) to
# the box, given the keyboard first: sent to the box itself, its release
# would fail once the press has closed the box, and the server would then
# repeat the key, still held down, into whatever window comes next.
answer_box() {
    xdotool windowfocus "$1"
    xdotool key Return
    wait_for_window_gone 60 "$1" || fail "window $1 did not go away after Return"
}

# Waits up to $1 seconds until files $2 and $3 are the same, byte for byte.
wait_for_same_file() {
    local deadline=$((SECONDS + $1))
    until cmp -s "$2" "$3"; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.05
    done
}
