#!/usr/bin/env bash
# Runs every benchmark script in bench/ (bench/*.sh other than this one).
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
for script in "$here"/bench_*.sh; do
    [ -x "$script" ] || continue
    echo "== $(basename "$script" .sh)"
    "$script" "$build"
done
