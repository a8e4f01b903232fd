#!/usr/bin/env bash
# Checks that a fresh Debian 12 machine gets every program the project's
# scripts run: each program in tools/commands.txt must be installed from the
# package named there, that package must be in tools/deps.txt or be
# essential/required, and every program the scripts start must be in
# tools/commands.txt. Run by `make test` (ctest: deps_listed). The answer
# does not depend on what else the machine has installed.
#
#   tools/check-deps.sh [SCRIPT...]
#
# SCRIPTs: the scripts to read (default: every shell script of the
# repository). VX_CHECK_DEPS_PATH: where installed programs are looked for
# (default: Debian's program folders; nothing from /usr/local or a user's PATH).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
system_path=${VX_CHECK_DEPS_PATH:-/usr/sbin:/usr/bin:/sbin:/bin}
failures=0
problem() { echo "check-deps: $*" >&2; failures=$((failures + 1)); }

listed=" $(grep -v -e '^#' -e '^[[:space:]]*$' "$here/deps.txt" | tr '\n' ' ') "
declare -A provider
while read -r command package; do
    provider[$command]=$package
done < <(grep -v -e '^#' -e '^[[:space:]]*$' "$here/commands.txt")

# 1. Every package is on every machine or in deps.txt.
for package in $(printf '%s\n' "${provider[@]}" | sort -u); do
    [[ "$listed" == *" $package "* ]] && continue
    flags=$(dpkg-query -W -f='${Essential} ${Priority}' "$package" 2>/dev/null || true)
    [[ "$flags" == "yes "* || "$flags" == *" required" ]] ||
        problem "$package is neither in tools/deps.txt nor essential/required"
done

# 2. Every program is installed, and its package ships it in one of Debian's
# program folders or ships a program registered as an alternative for its
# name (awk: mawk's /usr/bin/mawk), whichever alternative is chosen and
# whatever else ships a program of the same name. dpkg knows a file by the
# path the package ships (/bin/ip, /usr/bin/clang), which on a merged /usr
# may differ from the one found, so all spellings of the path are asked for.
spellings() {
    local path
    for path in "$@"; do
        echo "$path"
        case "$path" in
            /usr/bin/* | /usr/sbin/*) echo "${path#/usr}" ;;
            /bin/* | /sbin/*) echo "/usr$path" ;;
        esac
    done
}
declare -A spelled  # a path dpkg may know -> the program it spells
for command in "${!provider[@]}"; do
    if [ -z "$(PATH=$system_path type -P "$command")" ]; then
        problem "$command is not installed (package ${provider[$command]})"
        continue
    fi
    while read -r path; do spelled[$path]+=" $command"; done < <(
        spellings /usr/bin/"$command" /usr/sbin/"$command"
        spellings $(update-alternatives --list "$command" 2>/dev/null || true))
done
declare -A owners  # program -> the packages owning one of its paths
while IFS= read -r line; do
    path=${line##*: }
    for command in ${spelled[$path]:-}; do
        owners[$command]+=" $(echo "${line%: *}" | sed 's/,//g; s/:[a-z0-9]*//g') "
    done
done < <(dpkg-query -S "${!spelled[@]}" 2>/dev/null || true)
for command in "${!provider[@]}"; do
    [ -n "$(PATH=$system_path type -P "$command")" ] || continue
    [[ "${owners[$command]:-}" == *" ${provider[$command]} "* ]] ||
        problem "$command is not from ${provider[$command]} but from:${owners[$command]:- no package}"
done

# 3. The scripts start no program missing from the list. The scripts are
# read as the shell reads them (tools/script_commands.py): the words run as
# commands count, the text of here-documents and of the programs given to
# python3, jq or awk does not.
if [ $# -gt 0 ]; then
    scripts=("$@")
else
    mapfile -t scripts < <(cd "$root" && { git ls-files '*.sh' .ci/run 2>/dev/null || find . -name '*.sh'; })
    cd "$root"
fi
runs=$(/usr/bin/python3 "$here/script_commands.py" --builtins "$(compgen -b; compgen -k)" "${scripts[@]}")
while IFS=$'\t' read -r script program; do
    [ -z "$program" ] || [ -n "${provider[$program]:-}" ] ||
        problem "$script runs $program, which tools/commands.txt does not list"
done <<<"$runs"

[ $failures -eq 0 ] || exit 1
echo "check-deps: every program the scripts run comes from a listed package"
