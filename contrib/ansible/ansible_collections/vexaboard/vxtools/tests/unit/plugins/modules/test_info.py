# -*- coding: utf-8 -*-
"""The info module against a fake vxtools."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json

import pytest

BOILER = {"ip_address": "10.77.1.13", "device": "VX 2.0", "hw_version": "2.0", "sw_version": "3.10",
          "http_update": False}
# Shell-looking on purpose: it must reach vxtools as it is, one argument.
PASSWORD = "S3cret $HOME ~ `id` ;'\""


def test_returns_the_record_and_passes_the_login_unexpanded(fake):
    fake.answer([(['identify', '--json'], json.dumps(BOILER), '', 0)])
    result = fake.run_module('info', dict(address='10.77.1.13', username='service', password=PASSWORD))
    assert result['controller'] == BOILER and result['changed'] is False
    assert fake.calls() == [['identify', '-i', '10.77.1.13', '--json', '-u', 'service', '--password-stdin']]
    assert fake.inputs() == [PASSWORD + '\n']


def test_the_password_never_comes_back(fake):
    # a vxtools that echoes the password: the module's result hides it
    careless = dict(BOILER, device='VX %s' % PASSWORD)
    fake.answer([(['identify', '--json'], json.dumps(careless), '', 0)])
    result = fake.run_module('info', dict(address='10.77.1.13', password=PASSWORD))
    assert 'S3cret' not in json.dumps(result)
    assert result['controller']['device'] == 'VX ********'


def test_without_a_login_vxtools_uses_its_default(fake):
    fake.answer([(['identify', '--json'], json.dumps(BOILER), '', 0)])
    fake.run_module('info', dict(address='10.77.1.13'), check_mode=True)
    assert fake.calls() == [['identify', '-i', '10.77.1.13', '--json']]


@pytest.mark.parametrize('stdout, stderr, rc, complaint', [
    ('', 'Not identified: Timed out\n', 1, 'controller 10.77.1.13 not identified: Timed out'),
    ('', 'Unauthorized\n', 1, 'controller 10.77.1.13 not identified: Unauthorized'),
    ('', '', 1, 'controller 10.77.1.13 not identified: no reason given'),
    ('', 'Error: could not resolve "boiler.site"\n', 2,
     'vxtools identify 10.77.1.13 refused the request (status 2): Error: could not resolve'),
    ('VX 2.0 HW 2.0 SW 3.10\n', '', 0, 'vxtools identify --json printed output that is not JSON'),
    ('[]', '', 0, 'printed an array where a controller record belongs'),
])
def test_a_controller_not_identified_or_broken_output_is_a_clear_failure(fake, stdout, stderr, rc, complaint):
    fake.answer([(['identify', '--json'], stdout, stderr, rc)])
    result = fake.run_module('info', dict(address='10.77.1.13'))
    assert result['failed'] is True
    assert complaint in result['msg']


def test_an_old_vxtools_without_identify_is_too_old(fake):
    fake.answer([], help='legacy', version='1.3.2')
    result = fake.run_module('info', dict(address='10.77.1.13'))
    assert result['failed'] is True
    assert 'too old for this module: "vxtools identify --help" does not offer --json' in result['msg']


@pytest.mark.parametrize('password, allowed', [(PASSWORD, False), (None, True)])
def test_a_vxtools_without_password_stdin_serves_the_factory_login_only(fake, password, allowed):
    fake.answer([(['identify', '--json'], json.dumps(BOILER), '', 0)], help='before-password-stdin')
    result = fake.run_module('info', dict(address='10.77.1.13', password=password))
    assert result.get('failed', False) is not allowed
    if not allowed:
        assert 'does not offer --password-stdin' in result['msg']
        assert fake.calls() == []


@pytest.mark.parametrize('password, complaint', [
    ('', 'password is empty; leave it out to use the factory login'),
    ('first\nsecond', 'password holds a line break; vxtools reads one line of it'),
    ('first\r', 'password holds a line break; vxtools reads one line of it'),
])
def test_a_password_vxtools_cannot_read_is_refused_before_it_runs(fake, password, complaint):
    result = fake.run_module('info', dict(address='10.77.1.13', password=password))
    assert result['failed'] is True and result['msg'] == complaint
    assert fake.calls(without_probes=False) == []


def test_an_address_that_looks_like_an_option_is_refused(fake):
    result = fake.run_module('info', dict(address='--help'))
    assert result['failed'] is True and "'--help' is not a controller address" in result['msg']
    assert fake.calls(without_probes=False) == []
