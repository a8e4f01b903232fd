#!/usr/bin/env bash
# Installs the Debian packages listed in tools/deps.txt that are missing,
# then unpacks the peers that must not be installed (tools/fetch-peers.sh:
# atftpd, into $VX_PEERS_DIR). Idempotent and quiet when everything is there.
#
# The lab only runs the in.tftpd program of tftpd-hpa; the package's own
# service (a TFTP server on port 69 of every interface) must not start on the
# user's machine. While apt-get runs, a policy-rc.d denies starting it, and a
# freshly installed service is disabled so that it does not come up at the
# next boot either. A tftpd-hpa the user installed before is left as it is.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mapfile -t wanted < <(grep -v -e '^#' -e '^[[:space:]]*$' "$here/deps.txt")
missing=()
for pkg in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
if [ ${#missing[@]} -eq 0 ]; then
    exec "$here/fetch-peers.sh"
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
        echo "install-deps: these Debian packages are missing: ${missing[*]}" >&2
        echo "install-deps: not root and no sudo here; as root, run:" >&2
        echo "    apt-get install --no-install-recommends ${missing[*]}" >&2
        exit 1
    fi
    sudo=(sudo)
fi

echo "installing: ${missing[*]}"
policy=/usr/sbin/policy-rc.d
saved=$policy.vxtools-saved
service=tftpd-hpa

# The policy answers 101 ("action forbidden") for the TFTP service and asks
# a policy that was there before about every other one.
# (One of ours that a killed run left behind is not kept.)
if grep -qs 'Written by VXTools' "$policy"; then
    "${sudo[@]}" rm -f "$policy"
elif [ -e "$policy" ]; then
    "${sudo[@]}" mv -f "$policy" "$saved"
fi
restore_policy() {
    "${sudo[@]}" rm -f "$policy"
    if "${sudo[@]}" test -e "$saved"; then "${sudo[@]}" mv -f "$saved" "$policy"; fi
}
trap restore_policy EXIT
printf '%s\n' '#!/bin/sh' \
    '# Written by VXTools tools/install-deps.sh while apt-get runs; removed afterwards.' \
    "case \"\${1:-}\" in $service|$service.service) exit 101 ;; esac" \
    "[ -x $saved ] && exec $saved \"\$@\"" \
    'exit 0' | "${sudo[@]}" tee "$policy" >/dev/null
"${sudo[@]}" chmod 755 "$policy"

export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

# Not at the next boot either (only the service installed just now).
if [[ " ${missing[*]} " == *" $service "* ]]; then
    if command -v deb-systemd-helper >/dev/null; then
        "${sudo[@]}" deb-systemd-helper disable "$service.service" >/dev/null 2>&1 || true
    fi
    if command -v update-rc.d >/dev/null && [ -e "/etc/init.d/$service" ]; then
        "${sudo[@]}" update-rc.d "$service" disable >/dev/null 2>&1 || true
    fi
fi

restore_policy
trap - EXIT
"$here/fetch-peers.sh"
