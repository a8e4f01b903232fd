# -*- coding: utf-8 -*-
"""The firmware_fetch module against a fake vxtools."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json

import pytest

A = '10.77.6.10'
PASSWORD = 'Site-Secret-4711'
SHA = 'ab' * 32


def file_entry(tag, version, downloaded, size=4):
    name = '%s-%s.bin' % (tag, version)
    return dict(fw_tag=tag, version=version, file=name, size=size, sha256=SHA,
                url='https://fw.test/files/%s/%s/%s' % (tag, version, name),
                fetched_at='2026-12-15T01:00:00Z', downloaded=downloaded)


def report(dest, files, failed=()):
    return json.dumps(dict(into=dest, files=list(files), failed=list(failed))) + '\n'


def test_fetches_every_tag_in_one_run_and_changes_only_when_it_downloaded(fake, tmp_path):
    dest = str(tmp_path / 'firmware')
    fake.answer([(['fetch', '--into'], report(dest, [file_entry('vx25', '3.02', True), file_entry('vx35', '1.20', False)]),
                  '', 0)])
    result = fake.run_module('firmware_fetch', dict(tags=['vx25', 'vx35', 'vx25'], addresses=[A], dest=dest,
                                                    firmware_server='https://fw.test/', password=PASSWORD))
    assert result['changed'] is True and not result.get('failed'), result
    assert [(f['fw_tag'], f['downloaded']) for f in result['files']] == [('vx25', True), ('vx35', False)]
    assert fake.calls() == [['firmware', 'fetch', '--json', '--into', dest, '--tag', 'vx25', '--tag', 'vx35',
                             '-i', A, '--firmware-server', 'https://fw.test/', '--password-stdin']]
    assert fake.inputs() == [PASSWORD + '\n']

    fake.answer([(['fetch', '--into'], report(dest, [file_entry('vx25', '3.02', False)]), '', 0)])
    result = fake.run_module('firmware_fetch', dict(tags=['vx25'], dest=dest))
    assert result['changed'] is False and not result.get('failed'), result


def test_a_tag_without_a_file_fails_the_task_with_the_reason(fake, tmp_path):
    dest = str(tmp_path / 'firmware')
    failed = [dict(fw_tag='vx40', error='vx40-2.4.bin does not match the sha256 the server gave')]
    fake.answer([(['fetch', '--into'], report(dest, [file_entry('vx25', '3.02', True)], failed), '', 1)])
    result = fake.run_module('firmware_fetch', dict(tags=['vx25', 'vx40'], dest=dest))
    assert result['failed'] is True and result['changed'] is True
    assert result['msg'] == 'no firmware for 1 of 2: vx40: vx40-2.4.bin does not match the sha256 the server gave'


def latest(tag, version):
    name = '%s-%s.bin' % (tag, version)
    return json.dumps(dict(fw_tag=tag, version=version, url='https://fw.test/files/%s/%s/%s' % (tag, version, name),
                           sha256=SHA, size=4))


def test_check_mode_asks_the_server_and_compares_with_the_folder(fake, tmp_path):
    dest = tmp_path / 'firmware'
    dest.mkdir()
    kept = file_entry('vx25', '3.02', False)
    del kept['downloaded']
    (dest / kept['file']).write_bytes(b'1234')
    (dest / 'manifest.json').write_text(json.dumps(dict(files=[kept])))
    fake.answer([
        (['latest', '--json', 'vx25'], latest('vx25', '3.02'), '', 0),
        (['latest', '--json', 'vx35'], latest('vx35', '1.20'), '', 0),
        (['latest', '--json', A], latest('vx35', '1.20'), '', 0),
    ])
    result = fake.run_module('firmware_fetch', dict(tags=['vx25', 'vx35'], addresses=[A], dest=str(dest)),
                             check_mode=True)
    assert result['changed'] is True and not result.get('failed'), result
    assert [(f['fw_tag'], f['file'], f['downloaded']) for f in result['files']] == [
        ('vx25', 'vx25-3.02.bin', False), ('vx35', 'vx35-1.20.bin', True)]
    assert [args[:2] for args in fake.calls()] == [['firmware', 'latest']] * 3
    assert sorted(p.name for p in dest.iterdir()) == ['manifest.json', 'vx25-3.02.bin']

    # The file changed since: it would be fetched again.
    (dest / kept['file']).write_bytes(b'12345')
    result = fake.run_module('firmware_fetch', dict(tags=['vx25'], dest=str(dest)), check_mode=True)
    assert result['files'][0]['downloaded'] is True


@pytest.mark.parametrize('params, complaint', [
    (dict(tags=['vx99']), "'vx99' is not a firmware tag"),
    (dict(tags=[]), 'no firmware tags or controller addresses given'),
    (dict(addresses=['-f']), "'-f' is not a controller address"),
    (dict(tags=['vx35'], firmware_server='http://fw.test/'), 'firmware_server must be an https:// address'),
    (dict(tags=['vx35'], firmware_server_ca='/nonexistent/ca.pem'), 'is not a readable file'),
])
def test_bad_requests_fail_before_vxtools_runs(fake, tmp_path, params, complaint):
    result = fake.run_module('firmware_fetch', dict(params, dest=str(tmp_path / 'firmware')))
    assert result['failed'] is True and complaint in result['msg'], result
    assert fake.calls(without_probes=False) == []


def test_a_vxtools_without_firmware_fetch_is_too_old(fake, tmp_path):
    fake.answer([], help='before-firmware-per-model')
    result = fake.run_module('firmware_fetch', dict(tags=['vx35'], dest=str(tmp_path / 'firmware')))
    assert result['failed'] is True
    assert 'does not offer --into' in result['msg'] and result['msg'].endswith(
        'Install a VXTools with the firmware fetch command.')
    assert fake.calls() == []
