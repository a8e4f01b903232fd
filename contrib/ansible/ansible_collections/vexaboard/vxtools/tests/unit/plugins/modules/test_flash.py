# -*- coding: utf-8 -*-
"""The flash module against a fake vxtools."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import os
import subprocess

import pytest

from conftest import COLLECTIONS_ROOT

A, B = '10.77.6.10', '10.77.6.14'
PASSWORD = 'Site-Secret-4711'


def entry(address, success=True, skipped=False, message='flashed', before='1.16', after='1.20'):
    return dict(ip_address=address, success=success, skipped=skipped, message=message,
                sw_version_before=before, sw_version_after=after, duration_s=None if skipped else 9.5)


def returned(*entries):
    """The module's results for these summary entries: each with whether it
    started and its outcome in a word."""
    def outcome(entry):
        if entry['skipped']:
            return 'skipped'
        if entry['success']:
            return 'flashed'
        return 'failed' if entry.get('started', True) else 'not started'
    return [dict(entry, started=entry.get('started', True), outcome=outcome(entry)) for entry in entries]


def json_lines(*results):
    """What vxtools flash --json prints for a fleet run with these results."""
    events = [dict(event='message', ip_address=result['ip_address'], text='Starting', level='info')
              for result in results]
    events.append(dict(event='summary', results=list(results)))
    return ''.join(json.dumps(event) + '\n' for event in events)


@pytest.fixture
def firmware(tmp_path):
    path = tmp_path / 'vx-1.20.bin'
    path.write_bytes(b'\x00' * 64)
    return str(path)


def test_flashes_every_controller_in_one_run(fake, firmware):
    results = [entry(A), entry(B)]
    fake.answer([(['flash', '--json'], json_lines(*results), '', 0)])
    result = fake.run_module('flash', dict(firmware=firmware, addresses=[A, B, A], version='1.20', jobs=8,
                                           username='service', password=PASSWORD, verify_timeout=30))
    assert result['changed'] is True and not result.get('failed')
    assert result['results'] == returned(*results)
    assert fake.calls() == [['flash', '--json', '-f', firmware, '-i', A, '-i', B, '-u', 'service',
                             '--password-stdin', '--jobs', '8', '--skip-if-version', '1.20',
                             '--expect-version', '1.20', '--verify-timeout', '30']]
    assert fake.inputs() == [PASSWORD + '\n']


def test_controllers_already_on_the_version_change_nothing(fake, firmware):
    skipped = [entry(A, skipped=True, message='already on 1.20', before='1.20', after=None),
               entry(B, skipped=True, message='already on 1.20', before='1.20', after=None)]
    fake.answer([(['flash', '--json'], json_lines(*skipped), '', 0)])
    result = fake.run_module('flash', dict(firmware=firmware, addresses=[A, B], version='1.20'))
    assert result['changed'] is False and not result.get('failed')


@pytest.mark.parametrize('options, verify_args', [
    (dict(version='1.20'), ['--skip-if-version', '1.20', '--expect-version', '1.20']),
    (dict(version='1.20', verify=False), ['--skip-if-version', '1.20']),
    (dict(verify=True), ['--verify']),
    (dict(), []),
])
def test_verify_defaults_to_on_when_a_version_is_given(fake, firmware, options, verify_args):
    fake.answer([(['flash', '--json'], json_lines(entry(A)), '', 0)])
    fake.run_module('flash', dict(options, firmware=firmware, addresses=[A]))
    assert fake.calls() == [['flash', '--json', '-f', firmware, '-i', A] + verify_args]


def test_one_failed_controller_fails_the_task_with_every_outcome(fake, firmware):
    results = [entry(A), entry(B, success=False, message='came back on 2.3, expected 1.20', after='2.3')]
    fake.answer([(['flash', '--json'], json_lines(*results), '', 1)])
    result = fake.run_module('flash', dict(firmware=firmware, addresses=[A, B], version='1.20'))
    assert result['failed'] is True and result['changed'] is True
    assert result['results'] == returned(*results)
    assert result['msg'] == '1 of 2 controllers failed: 10.77.6.14: came back on 2.3, expected 1.20'


@pytest.mark.parametrize('options, tftp_args', [
    (dict(tftp_blksize=1428), ['--tftp-blksize', '1428']),
    (dict(tftp_blksize=1428, tftp_windowsize=8), ['--tftp-blksize', '1428', '--tftp-windowsize', '8']),
    (dict(tftp_windowsize=64), ['--tftp-windowsize', '64']),
])
def test_tftp_options_reach_vxtools(fake, firmware, options, tftp_args):
    fake.answer([(['flash', '--json'], json_lines(entry(A)), '', 0)])
    result = fake.run_module('flash', dict(options, firmware=firmware, addresses=[A]))
    assert not result.get('failed'), result
    assert fake.calls() == [['flash', '--json', '-f', firmware, '-i', A] + tftp_args]


def test_a_vxtools_without_the_tftp_options_is_too_old_for_a_task_that_uses_them(fake, firmware):
    fake.answer([(['flash', '--json'], json_lines(entry(A)), '', 0)], help='before-tftp-options')
    result = fake.run_module('flash', dict(firmware=firmware, addresses=[A], tftp_blksize=1428))
    assert result['failed'] is True
    assert result['msg'].endswith('does not offer --tftp-blksize. '
                                  'Install a VXTools with the TFTP block and window sizes.')
    assert fake.calls() == []
    # A task without them runs as before.
    result = fake.run_module('flash', dict(firmware=firmware, addresses=[A]))
    assert not result.get('failed'), result


@pytest.mark.parametrize('options, rollout_args', [
    (dict(canary=2), ['--canary', '2']),
    (dict(max_failures=3), ['--max-failures', '3']),
    (dict(canary=1, max_failures=1), ['--canary', '1', '--max-failures', '1']),
])
def test_rollout_rules_reach_vxtools(fake, firmware, options, rollout_args):
    fake.answer([(['flash', '--json'], json_lines(entry(A), entry(B)), '', 0)])
    result = fake.run_module('flash', dict(options, firmware=firmware, addresses=[A, B]))
    assert not result.get('failed'), result
    assert fake.calls()[-1] == ['flash', '--json', '-f', firmware, '-i', A, '-i', B] + rollout_args


def test_controllers_not_started_are_listed_with_their_outcome(fake, firmware):
    C, D = '10.77.6.16', '10.77.6.18'
    results = [entry(A, success=False, message='no answer from the bootloader', after=None),
               dict(entry(B, success=False, message='a canary controller failed', before=None, after=None),
                    started=False, duration_s=None),
               dict(entry(C, success=False, message='interrupted', after=None), interrupted=True),
               entry(D)]
    fake.answer([(['flash', '--json'], json_lines(*results), '', 1)])
    result = fake.run_module('flash', dict(firmware=firmware, addresses=[A, B, C, D], canary=1))
    assert result['failed'] is True and result['changed'] is True
    assert [(r['ip_address'], r['started'], r['outcome']) for r in result['results']] == [
        (A, True, 'failed'), (B, False, 'not started'), (C, True, 'interrupted'), (D, True, 'flashed')]
    assert '10.77.6.14: a canary controller failed' in result['msg']


@pytest.mark.parametrize('options, complaint', [
    (dict(canary=0), 'canary must be 1 or more, not 0'),
    (dict(max_failures=-2), 'max_failures must be 1 or more, not -2'),
])
def test_rollout_counts_below_one_are_refused_before_vxtools_runs(fake, firmware, options, complaint):
    result = fake.run_module('flash', dict(options, firmware=firmware, addresses=[A]))
    assert result['failed'] is True and result['msg'] == complaint
    assert fake.calls() == []


def test_a_vxtools_without_the_rollout_rules_is_too_old_for_a_task_that_uses_them(fake, firmware):
    fake.answer([(['flash', '--json'], json_lines(entry(A)), '', 0)], help='before-rollout')
    result = fake.run_module('flash', dict(firmware=firmware, addresses=[A], max_failures=2))
    assert result['failed'] is True
    assert result['msg'].endswith('does not offer --max-failures. Install a VXTools with the rollout rules.')
    assert fake.calls() == []


def test_a_single_flash_result_without_summary_is_its_result(fake, firmware):
    lines = ''.join(json.dumps(event) + '\n' for event in [
        dict(event='progress', done=10, total=10, unit='packets'),
        dict(event='result', success=True, message='Flashing successful', level='info', duration_s=3.2)])
    fake.answer([(['flash', '--json'], lines, '', 0)])
    result = fake.run_module('flash', dict(firmware=firmware, addresses=[A]))
    assert result['changed'] is True
    assert result['results'][0]['ip_address'] == A and result['results'][0]['duration_s'] == 3.2
    assert result['results'][0]['outcome'] == 'flashed' and result['results'][0]['started'] is True


@pytest.mark.parametrize('stdout, stderr, rc, complaint', [
    # an old vxtools prints its text lines
    ('Starting bootloader mode via HTTP...\nFlashing successful: True\n', '', 0,
     'vxtools flash --json printed a line that is not JSON (line 1'),
    (json_lines(entry(A))[:-20], '', 0, 'printed a line that is not JSON (line 2'),
    ('{"event": "message", "text": "Socket error", "level": "error"}\n', 'Error: cannot open socket\n', 2,
     'vxtools flash ended without a result (status 2): Socket error / Error: cannot open socket'),
    ('', 'Error: --jobs: Value 0 not in range [1 - 64]\n', 2,
     'vxtools flash refused the request (status 2): Error: --jobs: Value 0 not in range'),
    ('', '', 0, 'vxtools flash ended without a result (status 0): no reason given'),
    ('{"event": "summary", "results": [{"ip_address": "10.77.6.10"}]}\n', '', 0, 'without "success"'),
    (json_lines(entry(A)), 'Error: kept a lock\n', 2, 'vxtools flash refused the request (status 2)'),
    (json_lines(entry(A, success=False, message='interrupted')), '', 130, 'vxtools flash was interrupted'),
])
def test_broken_output_is_a_clear_failure(fake, firmware, stdout, stderr, rc, complaint):
    fake.answer([(['flash', '--json'], stdout, stderr, rc)])
    result = fake.run_module('flash', dict(firmware=firmware, addresses=[A]))
    assert result['failed'] is True
    assert complaint in result['msg']


def test_check_mode_identifies_and_flashes_nothing(fake, firmware):
    fake.answer([
        (['identify', A], json.dumps(dict(ip_address=A, device='VX 3.5', hw_version='3.5', sw_version='1.16')), '', 0),
        (['identify', B], json.dumps(dict(ip_address=B, device='VX 4.0', hw_version='4.0', sw_version='1.20')), '', 0),
    ])
    result = fake.run_module('flash', dict(firmware=firmware, addresses=[A, B], version='1.20', password=PASSWORD),
                             check_mode=True)
    assert result['changed'] is True and not result.get('failed')
    assert [(r['ip_address'], r['skipped'], r['message'], r['sw_version_before']) for r in result['results']] == [
        (A, False, 'would be flashed', '1.16'), (B, True, 'already on 1.20', '1.20')]
    assert [args[0] for args in fake.calls()] == ['identify', 'identify']


def test_check_mode_warns_of_a_firmware_an_earlier_task_would_copy(fake):
    fake.answer([(['identify', A], json.dumps(dict(ip_address=A, sw_version='1.16')), '', 0)])
    result = fake.run_module('flash', dict(firmware='/nonexistent/vx.bin', addresses=[A], version='1.20'),
                             check_mode=True)
    assert result['changed'] is True and not result.get('failed')
    assert result['warnings'] == ['firmware /nonexistent/vx.bin is not a file on the managed host; '
                                  'a real run fails unless an earlier task puts it there']


def test_check_mode_fails_for_a_controller_that_cannot_be_identified(fake, firmware):
    fake.answer([
        (['identify', A], json.dumps(dict(ip_address=A, sw_version='1.20')), '', 0),
        (['identify', B], '', 'Not identified: Connection Error\n', 1),
    ])
    result = fake.run_module('flash', dict(firmware=firmware, addresses=[A, B], version='1.20'), check_mode=True)
    assert result['failed'] is True and result['changed'] is False
    assert result['msg'] == '1 of 2 controllers failed: 10.77.6.14: Connection Error'
    assert result['results'][0]['skipped'] is True


@pytest.mark.parametrize('params, complaint', [
    (dict(firmware='/nonexistent/vx.bin', addresses=[A]), 'firmware /nonexistent/vx.bin is not a file'),
    (dict(addresses=[]), 'no controller addresses given'),
    (dict(addresses=[A, '-f']), "'-f' is not a controller address"),
    (dict(addresses=[A], password='Site-Secret\nsecond line'), 'password holds a line break'),
    (dict(addresses=[A], tftp_blksize=7), 'tftp_blksize must be from 8 to 65464, not 7'),
    (dict(addresses=[A], tftp_blksize=65465), 'tftp_blksize must be from 8 to 65464, not 65465'),
    (dict(addresses=[A], tftp_windowsize=0), 'tftp_windowsize must be from 1 to 64, not 0'),
    (dict(addresses=[A], tftp_windowsize=65), 'tftp_windowsize must be from 1 to 64, not 65'),
])
def test_bad_requests_fail_before_vxtools_runs(fake, firmware, params, complaint):
    result = fake.run_module('flash', dict(dict(firmware=firmware), **params))
    assert result['failed'] is True and complaint in result['msg']
    assert fake.calls(without_probes=False) == []


def test_a_vxtools_that_cannot_read_the_password_from_stdin_is_too_old(fake, firmware):
    # It would take the password with -p, for every user of the host to see.
    fake.answer([(['flash', '--json'], json_lines(entry(A)), '', 0)], help='before-password-stdin')
    result = fake.run_module('flash', dict(firmware=firmware, addresses=[A], password=PASSWORD))
    assert result['failed'] is True
    assert result['msg'].endswith('does not offer --password-stdin. '
                                  'Install a VXTools with the password read from standard input (--password-stdin).')
    assert fake.calls() == []


def test_an_old_vxtools_is_too_old(fake, firmware):
    fake.answer([], help='legacy', version='1.3.2')
    result = fake.run_module('flash', dict(firmware=firmware, addresses=[A]))
    assert result['failed'] is True
    assert ('does not offer --json, --jobs, --verify, --verify-timeout, --expect-version, --skip-if-version'
            in result['msg'])
    assert fake.calls() == []


def test_the_password_appears_nowhere_in_a_verbose_play(fake, firmware, tmp_path):
    # a vxtools that fails and echoes the password in what it prints
    echoed = entry(B, success=False, message='Unauthorized for %s' % PASSWORD)
    fake.answer([(['flash', '--json'], json_lines(entry(A), echoed), 'login %s refused\n' % PASSWORD, 1)])
    playbook = tmp_path / 'play.yml'
    playbook.write_text(json.dumps([dict(
        hosts='localhost', gather_facts=False, connection='local',
        tasks=[{'vexaboard.vxtools.flash': dict(firmware=firmware, addresses=[A, B], version='1.20',
                                                password=PASSWORD, vxtools_path=fake.path)}])]))
    # Ansible refuses to start under a locale that is not UTF-8 (LC_ALL=C, say),
    # and makes ~/.ansible: a home of the play's own.
    env = dict(os.environ, ANSIBLE_COLLECTIONS_PATH=COLLECTIONS_ROOT, ANSIBLE_LOCAL_TEMP=str(tmp_path / 'tmp'),
               ANSIBLE_REMOTE_TMP=str(tmp_path / 'tmp'),
               ANSIBLE_PYTHON_INTERPRETER='/usr/bin/python3', ANSIBLE_NOCOLOR='1', LC_ALL='C.UTF-8',
               HOME=str(tmp_path / 'home'))
    play = subprocess.run(['ansible-playbook', '-vvv', '-i', 'localhost,', str(playbook)],
                          capture_output=True, text=True, env=env, cwd=str(tmp_path), check=False)
    output = play.stdout + play.stderr
    assert play.returncode == 2, output  # the task failed, as it should
    assert '1 of 2 controllers failed' in output
    assert PASSWORD not in output
    assert 'Traceback' not in output
    assert fake.inputs() == [PASSWORD + '\n']
    assert not any(PASSWORD in arg for args in fake.calls(without_probes=False) for arg in args)


@pytest.fixture
def site(tmp_path):
    """Firmware per tag, a fetched folder and a CA file on the managed host."""
    folder = tmp_path / 'site'
    folder.mkdir()
    (folder / 'manifest.json').write_text('{"files": []}')
    paths = dict(dir=str(folder), ca=str(tmp_path / 'ca.pem'))
    (tmp_path / 'ca.pem').write_text('-----BEGIN CERTIFICATE-----\n')
    for tag in ('vx25', 'vx40'):
        (tmp_path / (tag + '.bin')).write_bytes(b'\x01' * 32)
        paths[tag] = str(tmp_path / (tag + '.bin'))
    return paths


def chosen(address, tag, file, version=None, message='flashed', skipped=False):
    return dict(entry(address, message=message, skipped=skipped), fw_tag=tag, firmware=file,
                firmware_version=version)


@pytest.mark.parametrize('options, firmware_args', [
    (lambda s, f: dict(latest=True), lambda s, f: ['--latest']),
    (lambda s, f: dict(latest=True, force=True, firmware_server='https://fw.test/', firmware_server_ca=s['ca']),
     lambda s, f: ['--latest', '--firmware-server', 'https://fw.test/', '--firmware-server-ca', s['ca'],
                   '--force']),
    (lambda s, f: dict(firmware=f, firmware_for=dict(vx40=s['vx40'], vx25=s['vx25'])),
     lambda s, f: ['-f', f, '--firmware-for', 'vx25=' + s['vx25'], '--firmware-for', 'vx40=' + s['vx40']]),
    (lambda s, f: dict(firmware_dir=s['dir'], firmware_for=dict(vx40=s['vx40'])),
     lambda s, f: ['--firmware-for', 'vx40=' + s['vx40'], '--firmware-dir', s['dir']]),
])
def test_the_firmware_of_each_model_reaches_vxtools(fake, firmware, site, options, firmware_args):
    results = [chosen(A, 'vx35', '/srv/vx35-1.20.bin', '1.20'), chosen(B, 'vx40', site['vx40'])]
    fake.answer([(['flash', '--json'], json_lines(*results), '', 0)])
    result = fake.run_module('flash', dict(options(site, firmware), addresses=[A, B]))
    assert result['changed'] is True and not result.get('failed'), result
    assert result['results'] == returned(*results)
    assert fake.calls() == [['flash', '--json'] + firmware_args(site, firmware) + ['-i', A, '-i', B]]


def test_check_mode_with_the_firmware_of_each_model_is_a_dry_run(fake, site):
    results = [chosen(A, 'vx35', '/srv/vx35-1.20.bin', '1.20', message='would flash vx35-1.20.bin (1.20)'),
               chosen(B, 'vx40', '/srv/vx40-2.4.bin', '2.4', message='already on 2.4', skipped=True)]
    summary = dict(event='summary', dry_run=True, results=results)
    fake.answer([(['flash', '--dry-run'], json.dumps(summary) + '\n', '', 0)])
    result = fake.run_module('flash', dict(latest=True, addresses=[A, B], version='1.20'), check_mode=True)
    assert result['changed'] is True and not result.get('failed'), result
    assert [(r['ip_address'], r['message'], r['firmware_version']) for r in result['results']] == [
        (A, 'would flash vx35-1.20.bin (1.20)', '1.20'), (B, 'already on 2.4', '2.4')]
    assert fake.calls() == [['flash', '--json', '--latest', '-i', A, '-i', B, '--skip-if-version', '1.20',
                             '--expect-version', '1.20', '--dry-run']]


def test_check_mode_fails_for_a_controller_that_would_get_no_firmware(fake, site):
    results = [chosen(A, 'vx40', site['vx40'], message='would flash vx40.bin'),
               dict(entry(B, success=False, message='no firmware for model vx25'), fw_tag='vx25', firmware=None,
                    firmware_version=None)]
    summary = dict(event='summary', dry_run=True, results=results)
    fake.answer([(['flash', '--dry-run'], json.dumps(summary) + '\n', '', 1)])
    result = fake.run_module('flash', dict(firmware_for=dict(vx40=site['vx40']), addresses=[A, B]),
                             check_mode=True)
    assert result['failed'] is True
    assert result['msg'] == '1 of 2 controllers failed: 10.77.6.14: no firmware for model vx25'


def test_check_mode_identifies_when_the_folder_is_not_there_yet(fake, tmp_path):
    # The task that copies the folder to the site host has not run either.
    fake.answer([(['identify', A], json.dumps(dict(ip_address=A, sw_version='1.16')), '', 0)])
    folder = str(tmp_path / 'not-yet')
    result = fake.run_module('flash', dict(firmware_dir=folder, addresses=[A]), check_mode=True)
    assert not result.get('failed'), result
    assert result['warnings'] == ['firmware_dir %s holds no manifest.json on the managed host; a real run fails '
                                  'unless an earlier task puts it there' % folder]
    assert [args[0] for args in fake.calls()] == ['identify']


@pytest.mark.parametrize('params, complaint', [
    (dict(), 'no firmware named: give firmware, firmware_for, firmware_dir or latest'),
    (dict(latest=True, firmware_dir='/srv'), 'firmware_dir and latest exclude each other'),
    (dict(firmware_for=dict(vx99='/srv/x.bin')), "firmware_for: 'vx99' is not a firmware tag"),
    (dict(firmware_for=dict(vx35='/nonexistent/vx35.bin')),
     'firmware_for vx35: /nonexistent/vx35.bin is not a file on the managed host'),
    (dict(firmware_dir='/nonexistent'), 'firmware_dir /nonexistent holds no manifest.json'),
    (dict(latest=True, firmware_server='http://fw.test/'), "firmware_server must be an https:// address"),
    (dict(latest=True, firmware_server_ca='/nonexistent/ca.pem'),
     'firmware_server_ca /nonexistent/ca.pem is not a readable file'),
])
def test_bad_firmware_choices_fail_before_vxtools_runs(fake, params, complaint):
    result = fake.run_module('flash', dict(params, addresses=[A]))
    assert result['failed'] is True and complaint in result['msg'], result
    assert fake.calls(without_probes=False) == []


def test_a_vxtools_without_the_firmware_of_each_model_is_too_old_for_a_task_that_uses_it(fake, firmware):
    fake.answer([(['flash', '--json'], json_lines(entry(A)), '', 0)], help='before-firmware-per-model')
    result = fake.run_module('flash', dict(latest=True, force=True, addresses=[A]))
    assert result['failed'] is True
    assert result['msg'].endswith('does not offer --latest, --force. Install a VXTools with the firmware of each '
                                  'model.')
    assert fake.calls() == []
    result = fake.run_module('flash', dict(firmware=firmware, addresses=[A]))
    assert not result.get('failed'), result
