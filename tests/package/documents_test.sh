#!/usr/bin/env bash
# The installed documents pass their checkers: the manual page renders
# without a warning, the desktop entry and the AppStream metainfo validate.
# Exit 77 (skipped) when a checker is missing.
#
#   tests/package/documents_test.sh MANUAL_PAGE DESKTOP_ENTRY METAINFO
set -uo pipefail
for tool in man desktop-file-validate appstreamcli; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed" >&2; exit 77; }
done
failures=0
report() {  # report WHAT OUTPUT: any output of a checker is a failure
    [ -z "$2" ] && return
    echo "FAIL: $1: $2" >&2
    failures=$((failures + 1))
}
# man's warnings go to the error stream, the page itself is thrown away. The
# page is checked as a UTF-8 terminal shows it, whatever the caller's locale
# (under LC_ALL=C, troff has no glyph for its non-ASCII characters).
report "manual page" "$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$1" 2>&1 >/dev/null || echo "man failed")"
report "desktop entry" "$(desktop-file-validate "$2" 2>&1 || echo "invalid")"
# An unknown top-level domain in the id is only an information (I:).
report "metainfo" "$(appstreamcli validate --no-net --pedantic "$3" 2>&1 | grep -E '^[EWP]:|fail')"
[ $failures -eq 0 ] && echo "documents pass their checkers"
