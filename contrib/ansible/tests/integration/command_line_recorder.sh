#!/bin/sh
# Stands in for vxtools in the plays: appends to LOG the command line of
# this process and of every process above it in the same network namespace
# (the play's: ansible-playbook and what it started), as the process list
# shows them at the moment vxtools starts, then becomes vxtools (same
# process, same arguments).
#
#   command_line_recorder.sh LOG VXTOOLS [ARGS...]
log=$1 program=$2
shift 2
namespace=$(readlink /proc/$$/ns/net)
pid=$$
while [ "$pid" -gt 1 ] && [ "$(readlink "/proc/$pid/ns/net")" = "$namespace" ]; do
    tr '\0' ' ' <"/proc/$pid/cmdline"
    echo
    pid=$(sed -n 's/^PPid:[[:space:]]*//p' "/proc/$pid/status")
done >>"$log"
exec "$program" "$@"
