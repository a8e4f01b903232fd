#!/usr/bin/env bash
# Runs a test program against a real desktop credential store: a private
# D-Bus session with its own gnome-keyring daemon, in a throw-away home, so
# no keyring of the machine's users is touched. Exit 77 (skipped) when no
# such store can run here.
set -euo pipefail
program=$1
for tool in dbus-run-session gnome-keyring-daemon; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed; no credential store to test against" >&2
        exit 77
    fi
done
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/run" && chmod 700 "$home/run"
export HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_DATA_HOME="$home/share" XDG_CONFIG_HOME="$home/config"
unset DBUS_SESSION_BUS_ADDRESS
exec dbus-run-session -- bash -c '
    # A fresh login keyring, created and unlocked with a throw-away password.
    if ! printf "vxtools-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>"$HOME/keyring.log"; then
        echo "SKIP: the keyring daemon does not start here:" >&2; cat "$HOME/keyring.log" >&2
        exit 77
    fi
    export VX_KEYRING_READY=1
    exec "$0"' "$program"
