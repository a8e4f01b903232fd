#!/usr/bin/env bash
# Runs `ansible-test sanity` on the collection, from within
# ansible_collections/vexaboard/vxtools as the collection layout requires,
# with the system's Python 3.11 and no containers. The checkers (pylint,
# pycodestyle, yamllint, voluptuous, ...) come from the Debian packages in
# tools/deps.txt; see ansible_test_offline.py for how.
#
#   contrib/ansible/tests/run-sanity.sh [ANSIBLE_TEST_ARGS...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
collection=$(dirname "$here")/ansible_collections/vexaboard/vxtools

# ansible-test keeps its virtual environments under ~/.ansible/test: a home of
# our own, so that ours never stand in for those of a normal ansible-test run.
# Its reports land in the collection's tests/output: removed afterwards.
home=$(mktemp -d)
trap 'rm -rf "$home" "$collection/tests/output"' EXIT
cd "$collection"
HOME=$home /usr/bin/python3 "$here/ansible_test_offline.py" sanity --python 3.11 --color no "$@"
