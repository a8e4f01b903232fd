#!/usr/bin/env bash
# Runs the collection's unit tests: the modules end to end against a fake
# vxtools, and the parsing of vxtools' output. Needs the Debian packages
# ansible-core and python3-pytest.
#
#   contrib/ansible/tests/run-units.sh [PYTEST_ARGS...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")   # holds ansible_collections/
collection=$root/ansible_collections/vexaboard/vxtools

# The system's Python, where the Debian packages put ansible and pytest.
export PYTHONPATH=$root
export PYTHONDONTWRITEBYTECODE=1
exec /usr/bin/python3 -m pytest -q -p no:cacheprovider --rootdir "$collection" "$@" "$collection/tests/unit"
