#!/usr/bin/env bash
# The bash completion of vxtools: commands, each command's options, file
# names after --firmware. Exit 77 (skipped) without bash-completion.
#
#   tests/package/completion_test.sh COMPLETION_FILE
set -uo pipefail
framework=/usr/share/bash-completion/bash_completion
[ -r "$framework" ] || { echo "SKIP: bash-completion is not installed" >&2; exit 77; }
source "$framework"
source "$1"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
touch "$work/fw-a.bin" "$work/fw-b.bin"

failures=0
# expect "WORDS TYPED (the last one is being completed)" "COMPLETIONS, sorted"
expect() {
    read -r -a COMP_WORDS <<<"$1"
    [[ $1 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$1
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _vxtools
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' ')
    if [ "$got" != "$2" ]; then
        echo "FAIL: '$1' completes to '$got', expected '$2'" >&2
        failures=$((failures + 1))
    fi
}

expect "vxtools " "discovery firmware flash history identify"
expect "vxtools fl" "flash"
expect "vxtools --v" "--version"
expect "vxtools -" "--help --version"
expect "vxtools discovery -" "--all-interfaces --csv --help --interface --json --timeout"
expect "vxtools identify --" "--help --ip_address --json --password --password-stdin --username"
expect "vxtools flash --" "--any-model --canary --dry-run --expect-version --firmware --firmware-dir --firmware-for --firmware-server --firmware-server-ca --force --help --history --ip_address --jobs --json --latest --max-failures --no-history --password --password-stdin --retry-failed --skip-if-version --targets --tftp-blksize --tftp-windowsize --username --verify --verify-timeout"
expect "vxtools flash --ip" "--ip_address"
expect "vxtools flash -f $work/fw-" "$work/fw-a.bin $work/fw-b.bin"
expect "vxtools flash --firmware $work/fw-b" "$work/fw-b.bin"
expect "vxtools flash -p " ""
expect "vxtools history -" "--csv --failed --help --history --ip_address --json --limit --since"
expect "vxtools history --history $work/fw-a" "$work/fw-a.bin"
expect "vxtools history --since " ""
expect "vxtools firmware " "fetch latest"
expect "vxtools firmware l" "latest"
expect "vxtools firmware -" "--help"
expect "vxtools firmware latest --t" "--tag"
expect "vxtools firmware fetch --" "--firmware-server --firmware-server-ca --help --into --ip_address --json --password --password-stdin --tag --targets --username"
expect "vxtools firmware fetch --tag vx3" "vx30 vx35"
expect "vxtools firmware fetch --tag vx35 --into $work/fw-" ""
[ $failures -eq 0 ] && echo "completion test passed"
