#!/usr/bin/env bash
# The collection against the real vxtools and emulated controllers: brings up
# the lab of lab.json (tests/lab/lab.sh), runs each play with ansible-playbook
# -vvv and connection local inside the lab's site host namespace, checks what
# the controllers received, and takes the lab down again. At the end the
# controllers' password must appear neither in the output of the plays nor
# in any command line of the processes the plays ran vxtools under
# (command_line_recorder.sh). Exit 77 (skipped) when not root.
#
#   contrib/ansible/tests/integration/run.sh [BUILD_DIR [STAGE...]]
#
# Stages, in this order by default: discovery info check flash failing
# offline. discovery needs `vxtools discovery --json`; info and check need
# `vxtools identify --json --password-stdin`; flash and failing need fleet
# flashing (--skip-if-version, --expect-version) and controllers that come
# back on the new version after a flash (flash.after_flash in lab.json);
# offline needs `vxtools firmware fetch` and `flash --firmware-dir --dry-run`,
# and runs the stand-in firmware server (vx_firmware_server) over HTTPS with a
# certificate authority made for the run.
# Its namespaces are named "<VX_LAB_PREFIX>ans-..." (prefix "vxl" by default),
# so it runs beside the lab of the other end-to-end tests.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../../.." && pwd)
build_arg=${1:-$root/build}
shift || true
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(discovery info check flash failing offline)

if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: the Ansible lab test needs root for the lab's network namespaces" >&2
    exit 77
fi
build=$(cd "$build_arg" && pwd)
[ -x "$build/vxtools" ] || { echo "integration: $build/vxtools not built" >&2; exit 1; }

prefix=${VX_LAB_PREFIX:-vxl}
export VX_LAB_PREFIX=${prefix:0:9}ans
export VX_LAB_LAYOUT=$here/lab.json
lab=$root/tests/lab/lab.sh
controllers=$build/lab-$VX_LAB_PREFIX/controllers
work=$(mktemp -d)
server_pid=
trap '[ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true; "$lab" down "$build" >/dev/null || true; rm -rf "$work"' EXIT
"$lab" up "$build"

password=$(sed -n 's/^controller_password: //p' "$here/lab-vars.yml")
firmware=$work/vx-1.20.bin
/usr/bin/python3 -c 'import sys; sys.stdout.buffer.write(bytes(range(256)) * 256)' >"$firmware"
# The plays run vxtools through the recorder, which writes down the command
# lines the process list shows while vxtools runs: the password must be in
# none of them.
printf '#!/bin/sh\nexec %q %q %q "$@"\n' "$here/command_line_recorder.sh" "$work/command-lines" "$build/vxtools" \
    >"$work/vxtools"
chmod 755 "$work/vxtools"
printf '{"vxtools": "%s", "firmware": "%s", "fetched": "%s"}\n' "$work/vxtools" "$firmware" "$work/fetched" \
    >"$work/vars.json"
mkdir -p "$work/tmp" "$work/home"

# Runs one play in the site host's namespace; its whole -vvv output goes to
# the run's log and, when the play fails, to the terminal too. Ansible
# refuses to start under a locale that is not UTF-8 (LC_ALL=C, say), and
# makes ~/.ansible: the plays get a home of their own, and so does what
# vxtools keeps (its flash history, its firmware cache): the caller's XDG
# folders are left alone.
play() {
    local playbook=$1 output=$work/$1.$RANDOM.out
    shift
    echo "== $playbook $*"
    if ! ip netns exec "$VX_LAB_PREFIX-host" env -u XDG_DATA_HOME -u XDG_CACHE_HOME -u XDG_CONFIG_HOME \
        ANSIBLE_COLLECTIONS_PATH="$root/contrib/ansible" ANSIBLE_LOCAL_TEMP="$work/tmp" ANSIBLE_REMOTE_TMP="$work/tmp" \
        ANSIBLE_PYTHON_INTERPRETER=/usr/bin/python3 ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 \
        PYTHONDONTWRITEBYTECODE=1 LC_ALL=C.UTF-8 HOME="$work/home" \
        ansible-playbook -vvv -i localhost, -c local -e @"$work/vars.json" "$@" "$here/$playbook" \
        >"$output" 2>&1; then
        cat "$output"
        echo "integration: $playbook failed" >&2
        exit 1
    fi
    cat "$output" >>"$work/all.out"
}

# True when the controller got nothing: no bootloader start, no upload, no file.
untouched() {
    local folder=$controllers/$1
    ! grep -q -e 'bootloader started' -e '^upload ' "$folder/requests.log" 2>/dev/null &&
        [ -z "$(ls -A "$folder/files" 2>/dev/null)" ]
}

# True when the controller received exactly one file, $2 (the firmware by
# default) byte for byte.
holds_firmware() {
    local files=("$controllers/$1"/files/*)
    [ ${#files[@]} -eq 1 ] && cmp -s "${files[0]}" "${2:-$firmware}"
}

# Starts the stand-in firmware server on the site host's loopback, with a
# certificate from a CA made for the run, publishing vx35 1.20; adds its
# address and CA to the plays' variables.
start_firmware_server() {
    local dir=$work/server ready
    mkdir -p "$dir/root/files/vx35/1.20"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=lab-ca \
        -keyout "$dir/ca.key" -out "$dir/ca.pem" 2>/dev/null
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=127.0.0.1 \
        -keyout "$dir/server.key" -out "$dir/server.csr" 2>/dev/null
    printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >"$dir/server.ext"
    openssl x509 -req -days 2 -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial \
        -extfile "$dir/server.ext" -out "$dir/server.pem" 2>/dev/null
    /usr/bin/python3 -c 'import sys; sys.stdout.buffer.write(bytes(range(255, -1, -1)) * 300)' \
        >"$dir/root/files/vx35/1.20/vx35-1.20.bin"
    ready=$dir/ready.json
    ip netns exec "$VX_LAB_PREFIX-host" "$build/vx_firmware_server" --cert "$dir/server.pem" \
        --key "$dir/server.key" --root "$dir/root" --ready "$ready" >"$dir/server.log" 2>&1 &
    server_pid=$!
    for _ in $(seq 500); do [ -s "$ready" ] && break; sleep 0.02; done
    [ -s "$ready" ] || { cat "$dir/server.log"; echo "integration: the firmware server did not start" >&2; exit 1; }
    jq --arg url "https://127.0.0.1:$(jq -r .https "$ready")/" --arg ca "$dir/ca.pem" \
        '. + {firmware_server: $url, firmware_server_ca: $ca}' "$work/vars.json" >"$work/vars.json.new"
    mv "$work/vars.json.new" "$work/vars.json"
}

# How many firmware files the server has sent.
file_downloads() {
    grep -c '^https GET /files/' "$work/server/root/requests.log" || true
}

for stage in "${stages[@]}"; do
    case "$stage" in
    discovery) play discovery.yml ;;
    info) play info.yml ;;
    check)
        play check.yml
        for name in sitea siteb; do
            untouched "$name" || { echo "integration: check mode flashed $name" >&2; exit 1; }
        done
        ;;
    flash)
        play flash.yml -e expect_change=true
        for name in sitea siteb; do
            holds_firmware "$name" || { echo "integration: $name does not hold the firmware" >&2; exit 1; }
        done
        play flash.yml -e expect_change=false
        ;;
    failing) play failing.yml ;;
    offline)
        [ -x "$build/vx_firmware_server" ] || { echo "integration: $build/vx_firmware_server not built" >&2; exit 1; }
        start_firmware_server
        play offline-check.yml
        for name in sitee sitef; do
            untouched "$name" || { echo "integration: check mode flashed $name" >&2; exit 1; }
        done
        play offline.yml -e expect_change=true
        for name in sitee sitef; do
            holds_firmware "$name" "$work/fetched/vx35-1.20.bin" ||
                { echo "integration: $name does not hold the fetched firmware" >&2; exit 1; }
        done
        play offline.yml -e expect_change=false
        [ "$(file_downloads)" -eq 1 ] || { echo "integration: the firmware was downloaded more than once" >&2; exit 1; }
        ;;
    *) echo "integration: unknown stage '$stage'" >&2; exit 2 ;;
    esac
done

if grep -q -F -- "$password" "$work/all.out"; then
    grep -n -F -- "$password" "$work/all.out" >&2
    echo "integration: the controllers' password appears in the output of ansible-playbook -vvv" >&2
    exit 1
fi
[ -s "$work/command-lines" ] || { echo "integration: vxtools never ran through the recorder" >&2; exit 1; }
if grep -q -F -- "$password" "$work/command-lines"; then
    grep -n -F -- "$password" "$work/command-lines" >&2
    echo "integration: the controllers' password appears in a command line, for the process list to show" >&2
    exit 1
fi
echo "integration: passed (${stages[*]})"
