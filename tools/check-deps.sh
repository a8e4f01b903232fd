#!/usr/bin/env bash
# Checks that a fresh Debian 12 machine gets every program the project's
# scripts run: each program in tools/commands.txt must be installed from the
# package named there, that package must be in tools/deps.txt or be
# essential/required, and every program the scripts start must be in
# tools/commands.txt. Run by `make test` (ctest: deps_listed).
#   tools/check-deps.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
# Debian's own programs only: nothing from /usr/local or a user's PATH.
system_path=/usr/sbin:/usr/bin:/sbin:/bin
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

# 2. Every program comes from its package. dpkg knows a file by the path the
# package ships (/bin/ip, /usr/bin/clang), which on a merged /usr may differ
# from the one found, so all spellings of the path are asked for.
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
    found=$(PATH=$system_path type -P "$command" || true)
    if [ -z "$found" ]; then
        problem "$command is not installed (package ${provider[$command]})"
        continue
    fi
    while read -r path; do spelled[$path]+=" $command"; done < <(spellings "$found" "$(readlink -f "$found")")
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

# 3. The scripts start no program missing from the list. The first word of
# every simple command (after a pipe, ';', '&&', '$(', a keyword, or one of
# the runners that take a command: exec, env, show, xargs, command) is looked
# up among Debian's programs; shell builtins and the scripts' own functions
# do not count.
# Words of the jq and awk programs inside the scripts that happen to be
# program names too.
not_programs=" as dir split "
# The words are split but never taken as file patterns: a word such as `a*`
# must not turn into the names of whatever folder this runs in.
set -f
mapfile -t scripts < <(cd "$root" && git ls-files '*.sh' .ci/run 2>/dev/null || find . -name '*.sh')
for script in "${scripts[@]}"; do
    file=$root/$script
    [ -f "$file" ] || continue
    functions=" $({ grep -oE '^[[:space:]]*[a-zA-Z_][a-zA-Z0-9_]*\(\)' "$file" || true; } | tr -d ' ()' | tr '\n' ' ') "
    for word in $(sed -e 's/^[[:space:]]*#.*//' -e 's/[[:space:]]#[[:space:]].*//' "$file" |
        sed -E 's/\$\(|`|\|\||&&|[|;(){}]/\n/g' |
        awk '{ i = 1
               while (i <= NF && ($i ~ /^(then|do|else|elif|if|while|until|!|exec|env|show|xargs|command|time|in_host|-[a-zA-Z0-9]+|[A-Za-z_][A-Za-z0-9_]*=.*)$/)) i++
               if (i <= NF) print $i }' | sort -u); do
        [[ "$word" =~ ^[A-Za-z][A-Za-z0-9._+-]*$ ]] || continue
        [ -n "${provider[$word]:-}" ] && continue
        [[ "$not_programs" == *" $word "* ]] && continue
        [[ "$functions" == *" $word "* ]] && continue
        case $(type -t "$word" 2>/dev/null) in builtin | keyword) continue ;; esac
        PATH=$system_path type -P "$word" >/dev/null || continue
        problem "$script runs $word, which tools/commands.txt does not list"
    done
done

[ $failures -eq 0 ] || exit 1
echo "check-deps: every program the scripts run comes from a listed package"
