#!/usr/bin/env bash
# Shows that `make demo` and `make test` need nothing but a fresh Debian 12:
# bootstraps a new root with mmdebstrap (variant "important" plus git and
# make), clones this repository's current commit into it, and runs both there
# as root, with no package installed by hand. Not part of `make test`: it
# takes half an hour or more. Needs root.
#
#   tools/fresh-root-check.sh [WORK_DIR]
#
# The root is made in WORK_DIR (default: a new folder under /var/tmp) and
# removed afterwards unless VX_KEEP_ROOT=1. Packages come from the mirrors
# this machine's own apt sources name. The check runs in a mount namespace of
# its own in which the new root is a mount point (bound onto itself), so that
# `ip netns` works inside it; the lab inside uses VX_LAB_PREFIX (default
# "vxfresh"). Each step's time is printed at the end.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "fresh-root-check: needs root" >&2; exit 1; }
command -v mmdebstrap >/dev/null || "$here/install-deps.sh"

work=${1:-$(mktemp -d /var/tmp/vx-fresh-root.XXXXXX)}
root=$work/root
prefix=${VX_LAB_PREFIX:-vxfresh}
commit=$(git -C "$repo" rev-parse HEAD)
cleanup() {
    if [ "${VX_KEEP_ROOT:-0}" = 1 ]; then
        echo "fresh-root-check: the root stays in $root"
    else
        rm -rf --one-file-system "$work"
    fi
}
trap cleanup EXIT

# This machine's Debian sources, as apt reads them (one-line .list files and
# deb822 .sources files), bookworm's only.
sources=()
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] && grep -qE '^[^#]*bookworm' "$file" && sources+=("$file")
done
[ ${#sources[@]} -gt 0 ] || { echo "fresh-root-check: no Debian 12 source in /etc/apt" >&2; exit 1; }

times=()
step() {
    local name=$1 start=$SECONDS
    shift
    echo "== $name"
    "$@"
    times+=("$(printf '%-12s %4d min %02d s' "$name" $(((SECONDS - start) / 60)) $(((SECONDS - start) % 60)))")
}

mkdir -p "$work"
step bootstrap mmdebstrap --variant=important --include=git,make bookworm "$root" "${sources[@]}"
cp /etc/resolv.conf "$root/etc/resolv.conf"
step clone git clone --quiet --no-hardlinks "$repo" "$root/root/vxtools"
git -C "$root/root/vxtools" checkout --quiet --detach "$commit"

# Runs a command as root inside the new root, in a mount namespace where the
# root is a mount point with /proc, /sys, /dev and a fresh /run and /tmp.
inside() {
    unshare --mount --propagation private env ROOT="$root" PREFIX="$prefix" bash -euo pipefail -c '
        mount --bind "$ROOT" "$ROOT"
        mount -t proc proc "$ROOT/proc"
        mount --rbind /sys "$ROOT/sys"
        mount --rbind /dev "$ROOT/dev"
        mount -t tmpfs tmpfs "$ROOT/run"
        mount -t tmpfs tmpfs "$ROOT/tmp"
        exec chroot "$ROOT" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
            PATH=/usr/sbin:/usr/bin:/sbin:/bin VX_LAB_PREFIX="$PREFIX" \
            bash -euo pipefail -c "cd /root/vxtools && $1"' inside "$1"
}
step "make demo" inside "make demo"
step "make test" inside "make test"

echo "fresh-root-check: passed on commit $commit"
printf '%s\n' "${times[@]}"
