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

# 77: skipped (ctest's SKIP_RETURN_CODE), never a pass.
if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: the lab needs root" >&2
    exit 77
fi
if ! [[ "$prefix" =~ ^[A-Za-z0-9_]{1,12}$ ]]; then
    echo "lab: VX_LAB_PREFIX must be 1 to 12 letters, digits or '_': '$prefix'" >&2
    exit 2
fi
mkdir -p "$build_arg"
build=$(cd "$build_arg" && pwd)
state=$build/lab-$prefix
emulator=$build/vx_emulator


# True while process $1 runs (a zombie waiting for its reaper has ended).
running() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    [ "${stat%% *}" != Z ]
}

# Stops the processes whose pids are given: politely, then for good.
stop_pids() {
    local pid left
    [ $# -gt 0 ] || return 0
    kill -TERM "$@" 2>/dev/null || true
    for _ in $(seq 200); do
        left=()
        for pid in "$@"; do running "$pid" && left+=("$pid"); done
        [ ${#left[@]} -gt 0 ] || return 0
        sleep 0.01
    done
    kill -KILL "${left[@]}" 2>/dev/null || true
}

# Prints the pids of the processes that run inside the namespaces named.
pids_inside() {
    [ $# -gt 0 ] || return 0
    local ns paths=()
    for ns in "$@"; do paths+=("/run/netns/$ns"); done
    {
        stat -L -c 'ns net:[%i]' "${paths[@]}"
        find /proc/[0-9]*/ns/net -maxdepth 0 -printf '%p %l\n' 2>/dev/null
    } | awk '$1 == "ns" { ours[$2] = 1; next }
             ($2 in ours) { split($1, part, "/"); print part[3] }'
}

down() {
    local file pid namespaces inside pids=()
    mapfile -t namespaces < <(ip netns list | awk '{print $1}' | grep "^$prefix-" || true)
    mapfile -t inside < <(pids_inside "${namespaces[@]}")
    # The emulators by their pid files: only a pid that still runs inside one
    # of our namespaces, never one the system has handed to someone else.
    if [ -d "$state/pids" ]; then
        for file in "$state"/pids/*.pid; do
            [ -e "$file" ] || continue
            pid=$(cat "$file")
            [[ " ${inside[*]} " == *" $pid "* ]] && pids+=("$pid")
        done
    fi
    # Then anything else still running in a namespace of ours (a lost pid file).
    for pid in "${inside[@]}"; do
        [[ " ${pids[*]} " == *" $pid "* ]] || pids+=("$pid")
    done
    stop_pids "${pids[@]}"
    [ ${#namespaces[@]} -eq 0 ] || printf 'netns delete %s\n' "${namespaces[@]}" | ip -batch -
    rm -rf "$state"
}

# The whole lab as `ip` batch commands, one a line, each after the name of
# the namespace it runs in ("-": none, the namespace list itself). Bridges
# (one per network) live in the namespace "switch"; every host interface and
# every controller is plugged into its network's bridge by a veth pair. Host
# interfaces get fixed MAC addresses, so that controllers can know their hosts
# as permanent neighbours: hundreds of replies leaving at once must not wait
# in the queue of one address lookup.
# shellcheck disable=SC2016 # a jq program, not shell
plan='
def hex2: [(. / 16 | floor), (. % 16)] | map("0123456789abcdef"[.:. + 1]) | add;
def addresses: if has("addresses") then
    if (.addresses | type) == "array" then .addresses[]
    else (.addresses.first | split(".") | map(tonumber)
          | ((.[0] * 256 + .[1]) * 256 + .[2]) * 256 + .[3]) as $n
        | range(.addresses.count) | $n + .
        | "\(. / 16777216 | floor).\(. / 65536 | floor % 256).\(. / 256 | floor % 256).\(. % 256)"
    end
  else .address end;
($p + "-switch") as $switch
| [.hosts | to_entries[] | .key as $h | .value.namespace as $ns | .value.interfaces | to_entries[]
   | {ns: $ns, ifname: "eth\(.key)", number: .key, network: .value.network, address: .value.address,
      gateway: .value.gateway, mac: "02:00:00:00:\($h | hex2):\(.key | hex2)"}] as $host_ifs
| [.controllers[] | {ns: .namespace, ifname: "eth0", network: .network, mac: null}] as $controller_ifs
| ( "-\tnetns add \($switch)",
    (.hosts[], .controllers[] | "-\tnetns add \($p)-\(.namespace)"),
    "\($switch)\tlink set lo up",
    (.networks[] | "\($switch)\tlink add br-\(.id) type bridge stp_state 0 forward_delay 0",
                   "\($switch)\tlink set br-\(.id) up"),
    ($host_ifs + $controller_ifs | to_entries[]
     | "\($switch)\tlink add p\(.key) type veth peer name \(.value.ifname)"
       + (if .value.mac then " address \(.value.mac)" else "" end) + " netns \($p)-\(.value.ns)",
       "\($switch)\tlink set p\(.key) master br-\(.value.network) up"),
    (.hosts[] | "\($p)-\(.namespace)\tlink set lo up"),
    ($host_ifs[] | "\($p)-\(.ns)\tlink set \(.ifname) up",
                   "\($p)-\(.ns)\taddress add \(.address)/24 dev \(.ifname)",
                   # a second default route gets a higher metric, so that both stay
                   if .gateway then "\($p)-\(.ns)\troute add default via \(.gateway) dev \(.ifname) metric \(100 + .number)"
                   else empty end),
    (.controllers[] | . as $c | "\($p)-\(.namespace)" as $ns
     | "\($ns)\tlink set lo up", "\($ns)\tlink set eth0 up",
       (addresses | "\($ns)\taddress add \(.)/24 dev eth0"),
       ($host_ifs[] | select(.network == $c.network)
        | "\($ns)\tneigh replace \(.address) lladdr \(.mac) dev eth0 nud permanent"))
  )'

# Runs the plan's commands namespace by namespace, one `ip` process each.
build_namespaces() {
    local batches=$state/batches target file
    mkdir -p "$batches"
    jq -r --arg p "$prefix" "$plan" "$layout" | awk -F '\t' -v dir="$batches" '
        !($1 in seen) { seen[$1] = 1; order[++n] = $1 }
        { print $2 > (dir "/" $1 ".ip") }
        END { for (i = 1; i <= n; i++) print order[i] > (dir "/order") }'
    while read -r target; do
        file=$batches/$target.ip
        if [ "$target" = - ]; then ip -batch "$file"; else ip -n "$target" -batch "$file"; fi
    done <"$batches/order"
}

up() {
    down
    # A half-built lab is taken down again: nothing is left behind.
    trap 'echo "lab: up failed, taking the lab down" >&2; down' EXIT
    [ -x "$emulator" ] || { echo "lab: $emulator not built" >&2; exit 1; }
    jq -e . "$layout" >/dev/null
    mkdir -p "$state/pids" "$state/configs" "$state/logs"
    cp "$layout" "$state/layout.json"
    build_namespaces

    # One emulator process per controller, in the controller's namespace.
    local name entry count=0
    while IFS=$'\t' read -r name entry; do
        count=$((count + 1))
        printf '%s\n' "$entry" >"$state/configs/$name.json"
        ip netns exec "$prefix-$name" "$emulator" --config "$state/configs/$name.json" \
            >"$state/logs/$name.log" 2>&1 </dev/null &
        echo $! >"$state/pids/$name.pid"
    done < <(jq -r '.controllers[] | "\(.namespace)\t\(tojson)"' "$layout")

    # Ready when every emulator listens; a dead one fails the whole lab.
    local file deadline=$((SECONDS + 120))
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
