#!/usr/bin/env bash
# Shows that `make test` passes on machines unlike the minimal one, where
# users run it: clones this repository's current commit into a new folder,
# builds it once, and runs `make test` there under each variation:
#   imagemagick    ImageMagick installed (the Debian package, installed for
#                  this run only when it is not there already)
#   lc-all-c       LC_ALL=C
#   lc-all-c-utf8  LC_ALL=C.UTF-8
#   umask-077      umask 077
#   no-display     DISPLAY set to a display where no X server runs
#   used-home      a HOME that holds an earlier run's window settings,
#                  downloaded firmware and flash history; it must come out
#                  of the run unchanged
#   xdg-elsewhere  XDG_DATA_HOME and XDG_CACHE_HOME in folders of their own
#                  (the data one holding an earlier run's files, as above);
#                  both must come out unchanged
#   tftpd-on-69    tftpd-hpa's own service (in.tftpd, as its configuration
#                  in /etc/default/tftpd-hpa has it) listening on port 69
# Not part of `make test`: it takes an hour or more. Needs root.
#
#   tools/unusual-machine-check.sh [--reclone | --clone DIR] [VARIATION...]
#
# Without VARIATIONs, all of them, in the order above. --reclone: a fresh
# clone, built under the variation itself, for each variation (default: one
# clone and build shared by all; `make test` then finds the build up to
# date). --clone DIR: DIR is such a clone, already built, and stays (to run
# variations side by side, each run in a copy of one built clone that a
# mount namespace of its own shows at the path it was built at). Each
# variation's lab uses a prefix of its own: VX_LAB_PREFIX (default "vxun")
# followed by the variation's number, 1 to 8. The clone lives in a new
# folder under /var/tmp, removed afterwards; the logs of `make test` stay
# there in logs/. What a variation installs or starts it removes or
# stops again right after its run, by the process id it started. ccache is
# used for the build when it is installed. A result line per variation
# (passed or failed, the tests run, the time taken) is printed at the end.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
all=(imagemagick lc-all-c lc-all-c-utf8 umask-077 no-display used-home xdg-elsewhere tftpd-on-69)

usage() { echo "usage: $0 [--reclone | --clone DIR] [VARIATION...]; variations: ${all[*]}" >&2; exit 2; }
reclone=0
given_clone=
chosen=()
while [ $# -gt 0 ]; do
    case "$1" in
    --reclone) reclone=1 ;;
    --clone) [ $# -gt 1 ] || usage; given_clone=$(cd "$2" && pwd); shift ;;
    -*) usage ;;
    *) [[ " ${all[*]} " == *" $1 "* ]] || usage; chosen+=("$1") ;;
    esac
    shift
done
[ $reclone -eq 0 ] || [ -z "$given_clone" ] || usage
[ ${#chosen[@]} -gt 0 ] || chosen=("${all[@]}")
[ "$(id -u)" -eq 0 ] || { echo "unusual-machine-check: needs root" >&2; exit 1; }

stem=${VX_LAB_PREFIX:-vxun}
commit=$(git -C "${given_clone:-$repo}" rev-parse HEAD)
work=$(mktemp -d /var/tmp/vx-unusual.XXXXXX)
clone=${given_clone:-$work/vxtools}
mkdir "$work/logs"
export DEBIAN_FRONTEND=noninteractive
# The compiler cache keeps its configuration and folder whatever HOME or
# XDG folders a variation sets: the ones ccache finds now.
if command -v ccache >/dev/null; then
    export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_NOHASHDIR=1
    export CCACHE_CONFIGPATH=${CCACHE_CONFIGPATH:-${XDG_CONFIG_HOME:-$HOME/.config}/ccache/ccache.conf}
    if [ -z "${CCACHE_DIR:-}" ]; then
        CCACHE_DIR=$(sed -n 's/^[[:space:]]*cache_dir[[:space:]]*=[[:space:]]*//p' "$CCACHE_CONFIGPATH" 2>/dev/null |
            tail -n 1)
        export CCACHE_DIR=${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ccache}
    fi
fi

results=()
added_packages=()  # installed by this run, removed again by it
tftpd_pid=
made_tftp_root=
cleanup() {
    set +e
    stop_tftpd
    remove_imagemagick
    [ -n "$given_clone" ] || rm -rf --one-file-system "$clone"
    [ ${#results[@]} -eq 0 ] || printf '%s\n' "" "variation      result  tests                         time" "${results[@]}"
    echo "unusual-machine-check: commit $commit; logs in $work/logs"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

new_clone() {
    rm -rf --one-file-system "$clone"
    git clone --quiet --no-hardlinks "$repo" "$clone"
    git -C "$clone" checkout --quiet --detach "$commit"
    export CCACHE_BASEDIR=$clone
}

# Runs `make test` in the clone with the environment given (NAME=VALUE...);
# its output goes to the variation's log.
run_make() {
    (cd "$clone" && exec env "$@" VX_LAB_PREFIX="$prefix" nice make test) >"$log" 2>&1
}

# ---------------------------------------------------------------- ImageMagick
installed_packages() { dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" { print $2 }' | sort; }

# Fetched before it is installed, so that it is installed for no longer than
# the run: other developers share the machine.
install_imagemagick() {
    if dpkg-query -W -f='${Status}' imagemagick 2>/dev/null | grep -q 'install ok installed'; then
        echo "   (ImageMagick was installed already: left as it is)"
        return
    fi
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends --download-only imagemagick >/dev/null
    installed_packages >"$work/packages.before"
    apt-get install -y -qq --no-install-recommends imagemagick >/dev/null
    mapfile -t added_packages < <(installed_packages | comm -13 "$work/packages.before" -)
}

remove_imagemagick() {
    [ ${#added_packages[@]} -gt 0 ] || return 0
    apt-get purge -y -qq "${added_packages[@]}" >/dev/null
    added_packages=()
}

# ----------------------------------------------------------------- tftpd-hpa
# The service's own command line, from its configuration; in the foreground,
# so that its process id is ours to stop.
start_tftpd() {
    local TFTP_USERNAME=tftp TFTP_DIRECTORY=/srv/tftp TFTP_ADDRESS=:69 TFTP_OPTIONS=--secure
    # shellcheck source=/dev/null
    [ ! -r /etc/default/tftpd-hpa ] || source /etc/default/tftpd-hpa
    if [ ! -d "$TFTP_DIRECTORY" ]; then
        mkdir -p "$TFTP_DIRECTORY"
        made_tftp_root=$TFTP_DIRECTORY
    fi
    # shellcheck disable=SC2086 # the options are words, as in the service's script
    /usr/sbin/in.tftpd --foreground --listen --user "$TFTP_USERNAME" --address "$TFTP_ADDRESS" \
        $TFTP_OPTIONS "$TFTP_DIRECTORY" &
    tftpd_pid=$!
    for _ in $(seq 100); do
        ss -Hlun 'sport = :69' | grep -q . && return 0
        kill -0 "$tftpd_pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "unusual-machine-check: in.tftpd does not listen on port 69" >&2
    return 1
}

stop_tftpd() {
    if [ -n "$tftpd_pid" ]; then
        kill "$tftpd_pid" 2>/dev/null
        wait "$tftpd_pid" 2>/dev/null || true
        tftpd_pid=
    fi
    if [ -n "$made_tftp_root" ]; then
        rmdir "$made_tftp_root" 2>/dev/null || true
        made_tftp_root=
    fi
}

# -------------------------------------------------------- an earlier run's home
# The window's data folder as an earlier run leaves it: settings with every
# member, a downloaded firmware file, a flash history.
fill_data_folder() {
    local folder=$1/VXTools
    mkdir -p "$folder/firmwares"
    head -c 70000 /dev/urandom >"$folder/firmwares/vx35_1.20.bin"
    printf '%s\n' '{' '  "ip_address": "192.168.7.21",' '  "username": "site-admin",' \
        "  \"firmwares\": [\"$folder/firmwares/vx35_1.20.bin\", \"/nonexistent/vx40_2.03.bin\"]," \
        "  \"firmware\": \"$folder/firmwares/vx35_1.20.bin\"," '  "geometry": "900x300+20+30"' '}' \
        >"$folder/settings.json"
    # The history as the program writes it: one failed flash of a file that
    # is not there (no traffic at all).
    [ -x "$clone/build/vxtools" ] || (cd "$clone" && nice make build) >>"$log" 2>&1
    "$clone/build/vxtools" flash -f "$folder/firmwares/missing.bin" -i 192.0.2.1 \
        --history "$folder/history.sqlite3" >/dev/null 2>&1 || true
    [ -s "$folder/history.sqlite3" ] || { echo "unusual-machine-check: no history written" >&2; return 1; }
}

# What a folder holds: every entry with its size, time and mode.
snapshot() { (cd "$1" && find . -printf '%p %s %T@ %m\n' | sort); }

# Fails when folder $1 no longer holds what snapshot $2 recorded.
unchanged() {
    local changes
    changes=$(snapshot "$1" | comm -3 "$2" -)
    [ -z "$changes" ] && return 0
    printf 'unusual-machine-check: the run changed %s:\n%s\n' "$1" "$changes" | tee -a "$log" >&2
    return 1
}

# ---------------------------------------------------------------- variations
variation() {
    case "$1" in
    imagemagick)
        local status=0
        install_imagemagick
        run_make || status=$?
        remove_imagemagick
        return $status
        ;;
    lc-all-c) run_make LC_ALL=C ;;
    lc-all-c-utf8) run_make LC_ALL=C.UTF-8 ;;
    umask-077) (umask 077 && run_make) ;;
    no-display)
        local display=99
        while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
        run_make DISPLAY=":$display"
        ;;
    used-home)
        local home=$work/home status=0
        mkdir -p "$home/.local/share"
        fill_data_folder "$home/.local/share"
        snapshot "$home" >"$work/home.before"
        run_make HOME="$home" || status=$?
        unchanged "$home" "$work/home.before" || status=1
        rm -rf "$home"
        return $status
        ;;
    xdg-elsewhere)
        local data=$work/xdg-data cache=$work/xdg-cache status=0
        mkdir -p "$data" "$cache"
        fill_data_folder "$data"
        snapshot "$data" >"$work/data.before"
        snapshot "$cache" >"$work/cache.before"
        run_make XDG_DATA_HOME="$data" XDG_CACHE_HOME="$cache" || status=$?
        unchanged "$data" "$work/data.before" || status=1
        unchanged "$cache" "$work/cache.before" || status=1
        rm -rf "$data" "$cache"
        return $status
        ;;
    tftpd-on-69)
        local status=0
        if ss -Hlun 'sport = :69' | grep -q .; then
            echo "   (something listens on port 69 already: left as it is)"
            run_make || status=$?
        else
            start_tftpd
            run_make || status=$?
            stop_tftpd
        fi
        return $status
        ;;
    esac
}

# "N tests, F failed, S skipped" from ctest's summary in the log.
tally() {
    local summary total failed skipped
    summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -n 1)
    [ -n "$summary" ] || { echo "no test ran"; return; }
    total=${summary##* out of }
    failed=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$summary")
    skipped=$(grep -c '(Skipped)' "$1" || true)
    echo "$total tests, $failed failed, $skipped skipped"
}

if [ -n "$given_clone" ]; then
    export CCACHE_BASEDIR=$clone
elif [ $reclone -eq 0 ]; then
    echo "== clone and build of $commit"
    new_clone
    (cd "$clone" && nice make build) >"$work/logs/build.log" 2>&1 ||
        { tail -n 30 "$work/logs/build.log" >&2; echo "unusual-machine-check: the build failed" >&2; exit 1; }
fi
failures=0
for name in "${chosen[@]}"; do
    for ((number = 1; number <= ${#all[@]}; number++)); do [ "${all[number - 1]}" = "$name" ] && break; done
    prefix=$stem$number
    log=$work/logs/$name.log
    [ $reclone -eq 0 ] || new_clone
    echo "== $name (lab prefix $prefix)"
    start=$SECONDS
    result=passed
    variation "$name" || { result=failed; failures=$((failures + 1)); }
    took=$((SECONDS - start))
    results+=("$(printf '%-14s %-7s %-29s %3d min %02d s' "$name" "$result" "$(tally "$log")" $((took / 60)) $((took % 60)))")
    echo "   ${results[-1]}"
    [ $result = passed ] || grep -E '^\s+[0-9]+ - .*\((Failed|Timeout|Not Run|SEGFAULT|Subprocess aborted)\)' "$log" >&2 || true
done
[ $failures -eq 0 ]
