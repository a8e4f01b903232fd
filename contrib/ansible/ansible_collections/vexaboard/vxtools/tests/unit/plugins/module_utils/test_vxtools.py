# -*- coding: utf-8 -*-
"""Turning vxtools output into results, and refusing what is not vxtools output."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json

import pytest

from ansible_collections.vexaboard.vxtools.plugins.module_utils.vxtools import (
    VxtoolsOutputError, failure_summary, flash_results, missing_options, parse_discovery, parse_identify,
    parse_json_lines)

OFFICE = {"ip_address": "10.77.1.10", "name": "Office", "mac_address": "00:04:A3:11:22:33",
          "hw_version": "3.5", "sw_version": "1.16", "device": "VX 3.5", "http_update": False,
          "local_address": "10.77.1.1"}


def test_discovery_keeps_every_record_in_order():
    echo = dict(OFFICE, ip_address="10.77.1.14", name="Echo \ufffd")
    text = json.dumps([OFFICE, echo, echo])
    assert parse_discovery(text) == [OFFICE, echo, echo]
    assert parse_discovery('[]\n') == []


@pytest.mark.parametrize('text, complaint', [
    ('', 'printed nothing'),
    ('10.77.1.10      Office   00:04:A3:11:22:33  3.5  1.16\n', 'not JSON'),  # the text table
    ('[{"ip_address": "10.77.1.10", "na', 'not JSON'),  # cut off
    ('[' * 100000 + ']' * 100000, 'not JSON'),  # nested deeper than Python's parser goes
    ('{"ip_address": "10.77.1.10"}', 'an object instead of a list'),
    ('[1]', 'a number where a controller record belongs (entry 1)'),
    ('null', 'null instead of a list'),
    ('[true]', 'true or false where a controller record belongs'),
    ('[{"ip_address": "10.77.1.10"}, {"name": "Office"}]', 'without "ip_address" (entry 2)'),
    ('[{"ip_address": ""}]', 'without "ip_address"'),
])
def test_discovery_output_that_is_not_a_record_list_is_refused(text, complaint):
    with pytest.raises(VxtoolsOutputError) as raised:
        parse_discovery(text)
    assert str(raised.value).startswith('vxtools discovery --json ')
    assert complaint in str(raised.value)


def test_identify_is_one_record():
    assert parse_identify(json.dumps(OFFICE)) == OFFICE
    for text in ('VX 3.5 HW 3.5 SW 1.16\n', '[{"ip_address": "10.77.1.10"}]', '{}'):
        with pytest.raises(VxtoolsOutputError, match='^vxtools identify --json '):
            parse_identify(text)


def test_json_lines_skip_blank_lines():
    text = '{"event": "message", "text": "Starting", "level": "info"}\n\n{"event": "result", "success": true}\n'
    assert [event['event'] for event in parse_json_lines(text, 'flash --json')] == ['message', 'result']


@pytest.mark.parametrize('text, complaint', [
    ('Flashing successful: True\n', 'line that is not JSON (line 1'),  # the text mode
    ('{"event": "message"}\n{"event": "progr', 'line that is not JSON (line 2'),
    ('{"event": "message"}\n[1, 2]\n', 'not an event (line 2)'),
    ('{"text": "no kind"}\n', 'not an event (line 1)'),
    ('{"event": 5}\n', 'not an event (line 1)'),
    ('{"event": "message"}\n' + '{"a": ' * 100000 + '\n', 'line that is not JSON (line 2'),
])
def test_json_lines_that_are_not_events_are_refused(text, complaint):
    with pytest.raises(VxtoolsOutputError) as raised:
        parse_json_lines(text, 'flash --json')
    assert complaint in str(raised.value)


def summary(*entries):
    return [{"event": "message", "ip_address": "10.77.6.10", "text": "Starting", "level": "info"},
            {"event": "summary", "results": list(entries)}]


def test_results_come_from_the_summary():
    flashed = {"ip_address": "10.77.6.10", "success": True, "skipped": False, "message": "flashed",
               "sw_version_before": "1.16", "sw_version_after": "1.20", "duration_s": 12.5}
    skipped = {"ip_address": "10.77.6.14", "success": True, "skipped": True, "message": "already on 1.20",
               "sw_version_before": "1.20"}
    results = flash_results(summary(flashed, skipped), ['10.77.6.10', '10.77.6.14'])
    assert results[0] == flashed
    assert results[1] == dict(skipped, sw_version_after=None, duration_s=None)


def test_a_single_flash_without_summary_gives_its_result():
    events = [{"event": "progress", "done": 3, "total": 3, "unit": "packets"},
              {"event": "result", "success": False, "message": "Timed out", "level": "error"}]
    assert flash_results(events, ['10.77.6.10']) == [
        {"ip_address": "10.77.6.10", "success": False, "skipped": False, "message": "Timed out",
         "sw_version_before": None, "sw_version_after": None, "duration_s": None}]
    assert flash_results(events[:1], ['10.77.6.10']) is None


@pytest.mark.parametrize('events, complaint', [
    (summary({"ip_address": "10.77.6.10", "message": "flashed"}), 'without "success"'),
    (summary({"success": True}), 'without "ip_address"'),
    ([{"event": "summary", "results": {"10.77.6.10": True}}], 'without a list of "results"'),
    ([{"event": "result", "success": True}, {"event": "result", "success": True}], 'but no summary'),
])
def test_a_summary_that_is_not_one_result_per_controller_is_refused(events, complaint):
    with pytest.raises(VxtoolsOutputError) as raised:
        flash_results(events, ['10.77.6.10', '10.77.6.14'])
    assert complaint in str(raised.value)


def test_failure_summary_names_each_failed_controller():
    results = [{"ip_address": "10.77.6.10", "success": True, "message": "flashed"},
               {"ip_address": "10.77.6.19", "success": False, "message": "Timed out"},
               {"ip_address": "10.77.6.20", "success": False, "message": None}]
    assert failure_summary(results) == '2 of 3 controllers failed: 10.77.6.19: Timed out; 10.77.6.20: failed'


@pytest.mark.parametrize('help_text, missing', [
    ('  --json   JSON\n  --verify   wait\n', []),
    ('  --verify-timeout FLOAT  seconds\n', ['--json', '--verify']),  # a longer option is not the option
    ('  -f,--firmware TEXT\n  --json,--verify\n', []),
    ('  --jsonl\n  --no-verify\n', ['--json', '--verify']),
])
def test_missing_options_are_whole_option_names(help_text, missing):
    assert missing_options(help_text, ('--json', '--verify')) == missing
