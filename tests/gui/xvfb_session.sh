# Sourced by the window test and benchmark: starts a private Xvfb server
# (display number picked by the server itself) and stops it on exit.
# Sets DISPLAY and XVFB_PID.
start_xvfb() {
    local fifo
    fifo=$(mktemp -u)
    mkfifo "$fifo"
    # -noreset: the server keeps its state (and its sockets) when the last
    # client leaves, as it does between two runs of the program in a test.
    Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$fifo" >/dev/null 2>&1 &
    XVFB_PID=$!
    local number
    if ! read -r -t 60 number <"$fifo"; then
        rm -f "$fifo"
        return 1
    fi
    rm -f "$fifo"
    export DISPLAY=":$number"
    # Ready only once a client gets through.
    if command -v xdotool >/dev/null; then xdotool getdisplaygeometry >/dev/null 2>&1; fi
}

stop_xvfb() {
    [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null
    XVFB_PID=
}

# Waits up to $2 seconds (default 20) for a visible top-level window whose
# title matches the pattern $1; prints its id.
wait_for_window_matching() {
    local pattern=$1 deadline=$((SECONDS + ${2:-20})) id
    while [ $SECONDS -lt $deadline ]; do
        id=$(xdotool search --onlyvisible --name "$pattern" 2>/dev/null | head -n 1)
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.02
    done
    return 1
}

# Waits for a visible top-level window titled exactly $1; prints its id.
wait_for_window() { wait_for_window_matching "^$1\$" "${2:-20}"; }
