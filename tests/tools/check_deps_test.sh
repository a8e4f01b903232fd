#!/usr/bin/env bash
# tools/check-deps.sh gives the same answer whatever else is installed: with
# programs named like the words of here-documents and of python3, jq and awk
# programs found first (ImageMagick, for one, installs an `import`), the
# repository's scripts still pass and so do the texts of fixtures/not_commands.bash;
# and every program that fixtures/runs_unlisted.bash really starts, listed
# or installed or not, is named.
#
#   tests/tools/check_deps_test.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
check=$here/../../tools/check-deps.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir "$work/bin"
for name in import from print def return class for in as with convert display identify; do
    printf '#!/bin/sh\nexit 0\n' >"$work/bin/$name"
    chmod 755 "$work/bin/$name"
done
export VX_CHECK_DEPS_PATH=$work/bin:/usr/sbin:/usr/bin:/sbin:/bin

"$check" >"$work/repository.out" 2>&1 ||
    fail "the repository's scripts fail beside the stand-ins: $(cat "$work/repository.out")"

status=0
"$check" "$here/fixtures/not_commands.bash" "$here/fixtures/runs_unlisted.bash" >"$work/fixtures.out" 2>&1 ||
    status=$?
[ $status -eq 1 ] || fail "the check of the fixtures ended with status $status: $(cat "$work/fixtures.out")"
! grep -F not_commands.bash "$work/fixtures.out" || fail "words that are not commands were taken for programs"
expected=$(sed -n 's/.*# runs: //p' "$here/fixtures/runs_unlisted.bash" | sort)
named=$(sed -n 's/^check-deps: .*runs_unlisted\.bash runs \(.*\), which tools\/commands\.txt does not list$/\1/p' \
    "$work/fixtures.out" | sort)
[ "$named" = "$expected" ] || fail "programs named and expected differ:
$(comm -3 <(echo "$named") <(echo "$expected"))"
[ "$(grep -c '^check-deps: ' "$work/fixtures.out")" -eq "$(wc -l <<<"$expected")" ] ||
    fail "more problems than the unlisted programs: $(cat "$work/fixtures.out")"
echo "check-deps reads only commands: $(wc -l <<<"$expected") ways of starting a program found"
