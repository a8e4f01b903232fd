# -*- coding: utf-8 -*-
"""The discovery module against a fake vxtools."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json

import pytest

RECORDS = [
    {"ip_address": "10.77.1.10", "name": "Office", "mac_address": "00:04:A3:11:22:33", "hw_version": "3.5",
     "sw_version": "1.16", "device": "VX 3.5", "http_update": False, "local_address": "10.77.1.1"},
    {"ip_address": "10.77.1.12", "name": "K\u00fcche", "mac_address": "00:04:A3:11:22:35", "hw_version": "4.0",
     "sw_version": "2.3", "device": "VX 4.0", "fw_tag": "vx40", "http_update": True, "local_address": "10.77.1.1"},
]


def test_returns_the_records_and_passes_the_scope(fake):
    fake.answer([(['discovery', '--json'], json.dumps(RECORDS), '', 0)])
    result = fake.run_module('discovery', dict(timeout=0.5, interfaces=['eth1', 'eth 2'], all_interfaces=True))
    assert result['controllers'] == RECORDS
    assert result['changed'] is False
    assert fake.calls() == [['discovery', '--json', '--timeout', '0.5', '--interface', 'eth1',
                             '--interface', 'eth 2', '--all-interfaces']]


def test_runs_in_check_mode_too(fake):
    fake.answer([(['discovery', '--json'], '[]\n', '', 0)])
    result = fake.run_module('discovery', {}, check_mode=True)
    assert result['controllers'] == [] and not result.get('failed')
    assert fake.calls() == [['discovery', '--json']]


@pytest.mark.parametrize('stdout, stderr, rc, complaint', [
    # an old vxtools that ignores what it does not know and prints its table
    ('10.77.1.10      Office   00:04:A3:11:22:33  3.5  1.16\n', '', 0, 'printed output that is not JSON'),
    ('[{"ip_address": "10.77.1.10", "name": "Off', '', 0, 'printed output that is not JSON'),
    ('{"controllers": []}', '', 0, 'printed an object instead of a list'),
    ('', 'Error: unknown interface nosuch0\n', 2,
     'vxtools discovery refused the request (status 2): Error: unknown interface nosuch0'),
    ('', 'Error: discovery failed: no socket\n', 1, 'vxtools discovery failed (status 1): Error: discovery failed'),
    ('', '', 139, 'vxtools discovery failed (status 139): no reason given'),
])
def test_broken_output_is_a_clear_failure(fake, stdout, stderr, rc, complaint):
    fake.answer([(['discovery', '--json'], stdout, stderr, rc)])
    result = fake.run_module('discovery', {})
    assert result['failed'] is True
    assert complaint in result['msg']


def test_an_old_vxtools_is_too_old(fake):
    fake.answer([], help='legacy', version='1.3.2')
    result = fake.run_module('discovery', {})
    assert result['failed'] is True
    assert result['msg'].startswith('vxtools 1.3.2 at %s is too old for this module' % fake.path)
    assert '--json, --timeout, --interface, --all-interfaces' in result['msg']
    assert fake.calls() == []  # no discovery was run


@pytest.mark.parametrize('vxtools_path, complaint', [
    ('/nonexistent/vxtools', '/nonexistent/vxtools is not an executable file'),
    ('vxtools-not-installed', 'no program named vxtools-not-installed on the PATH'),
])
def test_a_missing_vxtools_is_a_clear_failure(fake, vxtools_path, complaint):
    result = fake.run_module('discovery', dict(vxtools_path=vxtools_path))
    assert result['failed'] is True
    assert complaint in result['msg']
