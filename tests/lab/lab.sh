#!/usr/bin/env bash
# The test lab: emulated controllers, each in a network namespace of its own,
# joined by bridges (one per network) in a switch namespace, and host
# namespaces in which vxtools runs. The layout is data (controllers.json).
#
#   tests/lab/lab.sh up|down [BUILD_DIR]
#
# Every namespace is named "$VX_LAB_PREFIX-<name>" (prefix "vxl" by default),
# so labs with different prefixes live side by side. Emulators run from
# BUILD_DIR/vx_emulator; their pid files, configs and logs are kept in
# BUILD_DIR/lab-$VX_LAB_PREFIX. `up` first removes whatever an earlier lab of
# the same prefix left behind; `down` stops the emulators by pid and deletes
# the namespaces by name. Both may be repeated.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
action=${1:-}
build_arg=${2:-build}
prefix=${VX_LAB_PREFIX:-vxl}
layout=${VX_LAB_LAYOUT:-$here/controllers.json}

usage() { echo "usage: $0 up|down [BUILD_DIR]" >&2; exit 2; }
case "$action" in up|down) ;; *) usage ;; esac

if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: the lab needs root"
    exit 0
fi
if ! [[ "$prefix" =~ ^[A-Za-z0-9_]{1,12}$ ]]; then
    echo "lab: VX_LAB_PREFIX must be 1 to 12 letters, digits or '_': '$prefix'" >&2
    exit 2
fi
mkdir -p "$build_arg"
build=$(cd "$build_arg" && pwd)
state=$build/lab-$prefix
emulator=$build/vx_emulator
switch=$prefix-switch

ns_of() { echo "$prefix-$1"; }

# True while process $1 runs (a zombie waiting for its reaper has ended).
running() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    [ "${stat%% *}" != Z ]
}

# Stops the processes whose pids are given: politely, then for good.
stop_pids() {
    local pid i left
    [ $# -gt 0 ] || return 0
    kill -TERM "$@" 2>/dev/null || true
    for i in $(seq 200); do
        left=()
        for pid in "$@"; do running "$pid" && left+=("$pid"); done
        [ ${#left[@]} -gt 0 ] || return 0
        sleep 0.01
    done
    kill -KILL "${left[@]}" 2>/dev/null || true
}

down() {
    local file pid namespaces pids=()
    if [ -d "$state/pids" ]; then
        for file in "$state"/pids/*.pid; do
            [ -e "$file" ] || continue
            pid=$(cat "$file")
            # Only a process that still runs inside one of our namespaces:
            # a pid recycled by the system is left alone.
            if [[ "$pid" =~ ^[0-9]+$ ]] && running "$pid" &&
               ip netns identify "$pid" 2>/dev/null | grep -q "^$prefix-"; then
                pids+=("$pid")
            fi
        done
    fi
    stop_pids "${pids[@]}"
    mapfile -t namespaces < <(ip netns list | awk '{print $1}' | grep "^$prefix-" || true)
    if [ ${#namespaces[@]} -gt 0 ]; then
        # Anything still running in a namespace of ours (a lost pid file).
        pids=()
        for file in "${namespaces[@]}"; do pids+=($(ip netns pids "$file" 2>/dev/null || true)); done
        stop_pids "${pids[@]}"
        printf 'netns delete %s\n' "${namespaces[@]}" | ip -batch -
    fi
    rm -rf "$state"
}

# Adds a namespace with its loopback up.
add_ns() {
    ip netns add "$1"
    ip -n "$1" link set lo up
}

port_count=0
# Plugs namespace $1 into the bridge of network $2 as interface $3.
plug() {
    local ns=$1 network=$2 ifname=$3 port
    port_count=$((port_count + 1))
    port=p$port_count
    ip -n "$switch" link add "$port" type veth peer name "$ifname" netns "$ns"
    ip -n "$switch" link set "$port" master "br-$network" up
    ip -n "$ns" link set "$ifname" up
}

# The addresses of a controller entry, one a line: "address", or
# "addresses" as a list or as a range {"first": ..., "count": ...}.
addresses='if has("addresses") then
    if (.addresses | type) == "array" then .addresses[]
    else (.addresses.first | split(".") | map(tonumber)
          | ((.[0] * 256 + .[1]) * 256 + .[2]) * 256 + .[3]) as $n
        | range(.addresses.count) | $n + .
        | "\(. / 16777216 | floor).\(. / 65536 | floor % 256).\(. / 256 | floor % 256).\(. % 256)"
    end
  else .address end'

up() {
    down
    # A half-built lab is taken down again: nothing is left behind.
    trap 'echo "lab: up failed, taking the lab down" >&2; down' EXIT
    [ -x "$emulator" ] || { echo "lab: $emulator not built" >&2; exit 1; }
    jq -e . "$layout" >/dev/null
    mkdir -p "$state/pids" "$state/configs" "$state/logs"
    cp "$layout" "$state/layout.json"

    add_ns "$switch"
    for network in $(jq -r '.networks[].id' "$layout"); do
        ip -n "$switch" link add "br-$network" type bridge stp_state 0 forward_delay 0
        ip -n "$switch" link set "br-$network" up
    done

    # Hosts: where vxtools runs. An interface may have a gateway; a second
    # default route gets a higher metric so that both stay in the table.
    local host ns number network address gateway name entry mac count=0
    for host in $(jq -r '.hosts[].namespace' "$layout"); do add_ns "$(ns_of "$host")"; done
    while read -r host number network address gateway; do
        ns=$(ns_of "$host")
        plug "$ns" "$network" "eth$number"
        ip -n "$ns" addr add "$address/24" dev "eth$number"
        [ "$gateway" = - ] ||
            ip -n "$ns" route add default via "$gateway" dev "eth$number" metric $((100 + number))
    done < <(jq -r '.hosts[] | .namespace as $n | .interfaces | to_entries[]
                    | "\($n) \(.key) \(.value.network) \(.value.address) \(.value.gateway // "-")"' "$layout")

    # Controllers: one namespace each, one emulator process each.
    while read -r entry; do
        count=$((count + 1))
        read -r name network < <(jq -r '"\(.namespace) \(.network)"' <<<"$entry")
        ns=$(ns_of "$name")
        add_ns "$ns"
        plug "$ns" "$network" eth0
        jq -r "$addresses"' | "address add \(.)/24 dev eth0"' <<<"$entry" | ip -n "$ns" -batch -
        # The hosts of this network are known neighbours: hundreds of replies
        # leaving at once must not wait in the queue of one address lookup.
        while read -r host number address; do
            mac=$(ip -n "$(ns_of "$host")" -o link show "eth$number" | sed -n 's|.*link/ether \([0-9a-f:]*\).*|\1|p')
            ip -n "$ns" neigh replace "$address" lladdr "$mac" dev eth0 nud permanent
        done < <(jq -r --arg net "$network" '.hosts[] | .namespace as $n | .interfaces | to_entries[]
                    | select(.value.network == $net) | "\($n) \(.key) \(.value.address)"' "$layout")
        printf '%s\n' "$entry" >"$state/configs/$name.json"
        ip netns exec "$ns" "$emulator" --config "$state/configs/$name.json" \
            >"$state/logs/$name.log" 2>&1 </dev/null &
        echo $! >"$state/pids/$name.pid"
    done < <(jq -c '.controllers[]' "$layout")

    # Ready when every emulator listens; a dead one fails the whole lab.
    local file deadline=$((SECONDS + 10))
    for file in "$state"/pids/*.pid; do
        name=$(basename "$file" .pid)
        until grep -q "listening" "$state/logs/$name.log"; do
            if ! running "$(cat "$file")" || [ $SECONDS -ge $deadline ]; then
                echo "lab: controller $name did not start:" >&2
                cat "$state/logs/$name.log" >&2
                exit 1
            fi
            sleep 0.02
        done
    done
    trap - EXIT
    echo "lab up: prefix $prefix, $count controllers"
}

"$action"
[ "$action" != down ] || echo "lab down: prefix $prefix"
