#!/usr/bin/env bash
# Unpacks the TFTP server that the tests and benchmarks measure the client
# against but that must not be installed: atftpd, the one server in Debian
# that takes a window of blocks on an upload. Installed, its package takes
# over /usr/sbin/in.tftpd, the tftpd-hpa server the lab runs; so it is only
# fetched (`apt-get download`) and unpacked (`dpkg-deb -x`) into a cache
# folder: no package is installed and no maintainer script runs.
#
#   tools/fetch-peers.sh [DIR]      (default: $VX_PEERS_DIR, else /var/cache/vxtools-peers)
#
# Afterwards DIR/atftpd/usr/sbin/atftpd is the server (DIR/atftpd points at
# a folder named after the package's version); VX_ATFTPD names it for the
# tests (the Makefile exports it). Quiet and quick when the copy of the
# version apt offers is there. Failing to fetch it is not an error: the tests
# that need atftpd say they are skipped.
set -euo pipefail
dir=${1:-${VX_PEERS_DIR:-/var/cache/vxtools-peers}}
package=atftpd

skip() {
    echo "fetch-peers: $package not unpacked ($*); the tests that need it are skipped" >&2
    exit 0
}

sudo=()
if [ "$(id -u)" -ne 0 ] && ! { mkdir -p "$dir" 2>/dev/null && [ -w "$dir" ]; }; then
    command -v sudo >/dev/null || skip "$dir is not writable and there is no sudo"
    sudo=(sudo)
fi

version=$(apt-cache policy "$package" 2>/dev/null | awk '$1 == "Candidate:" { print $2 }')
if [ -z "$version" ] || [ "$version" = "(none)" ]; then
    # A fresh machine may have no package lists yet.
    "${sudo[@]}" apt-get update -qq >/dev/null 2>&1 || true
    version=$(apt-cache policy "$package" 2>/dev/null | awk '$1 == "Candidate:" { print $2 }')
    [ -n "$version" ] && [ "$version" != "(none)" ] || skip "apt knows no $package package"
fi
unpacked=$package-${version//:/%}
if [ -x "$dir/$unpacked/usr/sbin/atftpd" ]; then
    [ "$(readlink "$dir/$package" 2>/dev/null)" = "$unpacked" ] || "${sudo[@]}" ln -sfn "$unpacked" "$dir/$package"
    exit 0
fi

"${sudo[@]}" mkdir -p "$dir"
work=$("${sudo[@]}" mktemp -d "$dir/.fetch.XXXXXX")
trap '"${sudo[@]}" rm -rf "$work"' EXIT
# As root apt would hand the download to its own unprivileged user, who may
# not write here.
(cd "$work" && "${sudo[@]}" apt-get download -qq -o APT::Sandbox::User=root "$package=$version") ||
    skip "apt-get download failed"
"${sudo[@]}" dpkg-deb -x "$work"/"$package"_*.deb "$work/root"
"${sudo[@]}" chmod 755 "$work/root"
# Several builds on one machine may fetch at the same time: each unpacks into
# a folder of its own, and the first to finish names the version's folder.
"${sudo[@]}" mv -T "$work/root" "$dir/$unpacked" 2>/dev/null || true
"${sudo[@]}" ln -sfn "$unpacked" "$dir/$package"
[ -x "$dir/$package/usr/sbin/atftpd" ] || skip "the package holds no usr/sbin/atftpd"
echo "fetch-peers: $package $version unpacked in $dir/$package"
