# The window checks of the package tests (extracted_test.sh, install_test.sh),
# sourced after xvfb_session.sh. The caller has started the program in the
# background as $app_pid with its output in $work/window.log, and defines
# fail(); $build holds the x11_helper.

# Waits for the window titled VXTools; its id lands in $window.
await_window() {
    window=$(wait_for_window VXTools 30) || { cat "$work/window.log" >&2; fail "no window titled VXTools appeared"; }
}

# Checks that process PID mapped the window module from MODULE, or from one
# of the further paths given.
check_module() {
    local pid=$1 path
    shift
    for path in "$@"; do
        grep -q " $path\$" "/proc/$pid/maps" && return 0
    done
    fail "the window module was not loaded from $1"
}

# Moves the window and closes it: it must end well and write its geometry
# at close into SETTINGS, in the user's data folder, and nothing beside the
# program in PROGRAM_FOLDER, which an installed copy may not write to.
close_window() {
    local settings=$1 program_folder=$2 status=0
    xdotool windowmove --sync "$window" 60 70
    "$build/tests/gui/x11_helper" close "$window" || fail "could not send the close request"
    wait "$app_pid" || status=$?
    app_pid=
    [ $status -eq 0 ] || { cat "$work/window.log" >&2; fail "the window ended with status $status"; }
    grep -q '"geometry": "1048x372+60+70"' "$settings" || fail "no settings in the user's data folder"
    [ ! -e "$program_folder/settings.json" ] || fail "settings written beside the installed program"
}
