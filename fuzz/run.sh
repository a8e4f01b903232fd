#!/usr/bin/env bash
# Runs every fuzz target for a bounded time, starting from its seed corpus.
set -euo pipefail
build=${1:-build-fuzz}
seconds=${2:-20}
here=$(cd "$(dirname "$0")" && pwd)
status=0
for target in "$build"/fuzz_*; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    work=$(mktemp -d)
    seeds="$here/corpus/$name"
    [ -d "$seeds" ] && cp -r "$seeds/." "$work/"
    echo "== $name (${seconds}s)"
    if ! "$target" -max_total_time="$seconds" -max_len=70000 -print_final_stats=0 "$work" 2>"$work.log"; then
        tail -n 40 "$work.log"
        status=1
    else
        grep -E '^(#[0-9]+.*DONE|Done)' "$work.log" | tail -n 1 || true
    fi
    rm -rf "$work" "$work.log"
done
# Python targets (hypothesis) for the same time each.
for target in "$here"/fuzz_*.py; do
    [ -e "$target" ] || continue
    echo "== $(basename "$target") (${seconds}s)"
    /usr/bin/python3 "$target" "$seconds" || status=1
done
[ $status -eq 0 ] && echo "fuzz: no finding"
exit $status
