#!/usr/bin/python3
"""Fuzz target: the Ansible collection's readers of vxtools output.

    fuzz/fuzz_ansible_output.py [SECONDS]

Feeds arbitrary text, arbitrary JSON and JSON shaped like vxtools' records and
events to every reader in plugins/module_utils/vxtools.py and
plugins/module_utils/firmware_sources.py. A reader may
accept its input or refuse it with VxtoolsOutputError; anything else it
raises is a finding (a module would end in a traceback). Runs rounds of
generated cases, each round with a new seed, until SECONDS (default 20) have
passed.
"""

import atexit
import json
import os
import shutil
import sys
import tempfile
import time

# hypothesis keeps its files in the working folder unless told otherwise.
STORAGE = tempfile.mkdtemp(prefix='fuzz-ansible-')
atexit.register(shutil.rmtree, STORAGE, True)
os.environ['HYPOTHESIS_STORAGE_DIRECTORY'] = STORAGE

from hypothesis import HealthCheck, given, settings, strategies as st  # noqa: E402 pylint: disable=wrong-import-position

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, 'contrib', 'ansible'))

from ansible_collections.vexaboard.vxtools.plugins.module_utils.vxtools import (  # noqa: E402 pylint: disable=wrong-import-position
    FIRMWARE_FIELDS, RESULT_FIELDS, VxtoolsOutputError, failure_summary, flash_results, last_messages,
    parse_discovery, parse_identify, parse_json_lines)
from ansible_collections.vexaboard.vxtools.plugins.module_utils.firmware_sources import (  # noqa: E402 pylint: disable=wrong-import-position
    manifest_entries, parse_fetch, parse_latest)

SCALARS = st.none() | st.booleans() | st.integers() | st.floats(allow_nan=False) | st.text(max_size=20)
JSON_VALUES = st.recursive(SCALARS, lambda inner: st.lists(inner, max_size=4)
                           | st.dictionaries(st.text(max_size=8), inner, max_size=4), max_leaves=12)
# Objects with the members vxtools prints, each of any kind or missing.
FIELDS = ('ip_address', 'event', 'results', 'success', 'skipped', 'message', 'text', 'files', 'failed',
          'downloaded', 'version', 'url', 'error', 'file') + RESULT_FIELDS + FIRMWARE_FIELDS
RECORDS = st.dictionaries(st.sampled_from(FIELDS), JSON_VALUES | st.sampled_from(
    ['summary', 'result', 'message', 'progress', '10.77.6.10']), max_size=6)
EVENTS = st.fixed_dictionaries({'event': st.sampled_from(['summary', 'result', 'message', 'progress'])},
                               optional={'results': st.lists(RECORDS, max_size=3), 'success': JSON_VALUES,
                                         'ip_address': JSON_VALUES, 'text': JSON_VALUES,
                                         'message': JSON_VALUES})
OUTPUTS = (st.text()
           | JSON_VALUES.map(json.dumps)
           | st.lists(RECORDS, max_size=4).map(json.dumps)
           | st.lists(EVENTS | RECORDS | JSON_VALUES, max_size=6).map(
               lambda lines: '\n'.join(json.dumps(line) for line in lines)))


def read_everything(text):
    """Every reader on `text`; only VxtoolsOutputError may stop one."""
    for tag, entry in manifest_entries(text).items():
        assert isinstance(tag, str) and isinstance(entry, dict)
    for parse in (parse_discovery, parse_identify, parse_fetch, parse_latest):
        try:
            parse(text)
        except VxtoolsOutputError:
            pass
    try:
        events = parse_json_lines(text, 'flash --json')
    except VxtoolsOutputError:
        return
    last_messages(events)
    for addresses in (['10.77.6.10'], ['10.77.6.10', '10.77.6.14']):
        try:
            results = flash_results(events, addresses)
        except VxtoolsOutputError:
            continue
        if results is not None:
            assert all(set(RESULT_FIELDS) <= set(result) <= set(RESULT_FIELDS + FIRMWARE_FIELDS)
                       for result in results)
            failure_summary(results)


def run_round(seed):
    @settings(max_examples=500, deadline=None, database=None, derandomize=False,
              suppress_health_check=list(HealthCheck))
    @given(OUTPUTS)
    def round_of_cases(text):
        read_everything(text)

    round_of_cases._hypothesis_internal_use_seed = seed  # pylint: disable=protected-access
    round_of_cases()


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 20.0
    end = time.monotonic() + seconds
    rounds = 0
    while time.monotonic() < end:
        run_round(rounds)
        rounds += 1
    print('fuzz_ansible_output: %d rounds of 500 cases, no finding' % rounds)


if __name__ == '__main__':
    main()
