#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: firmware_fetch
short_description: Downloads the newest firmware of each model into a folder
description:
  - Runs C(vxtools firmware fetch --json) on the managed host, usually the control node or another machine
    with internet access. It downloads the newest firmware of each firmware tag from the firmware server
    into I(dest), with a C(manifest.json), so that the folder can be copied to a site host without internet
    and flashed from there (M(vexaboard.vxtools.flash) with I(firmware_dir)).
  - A file already in I(dest) that matches its manifest entry is not downloaded again; the task changes
    something only when a file was downloaded.
  - In check mode the firmware server is asked for each tag's newest firmware (C(vxtools firmware latest))
    and the result says which files would be downloaded; nothing is downloaded and I(dest) is not touched.
version_added: 1.3.0
author: VXTools developers (@vexaboard)
extends_documentation_fragment:
  - vexaboard.vxtools.vxtools
  - vexaboard.vxtools.vxtools.login
options:
  tags:
    description:
      - The firmware tags to fetch (C(vx20), C(vx25), C(vx30), C(vx35), C(vx40), C(pelto)).
    type: list
    elements: str
  addresses:
    description:
      - Controllers, as the managed host reaches them, whose models' firmware to fetch; each is identified
        over its web interface (the login options apply).
    type: list
    elements: str
  dest:
    description:
      - The folder on the managed host to download into; created when missing.
    type: path
    required: true
  firmware_server:
    description:
      - The firmware server to ask instead of the maker's, an C(https://) address.
    type: str
  firmware_server_ca:
    description:
      - A PEM file on the managed host of the certificate authorities to trust for the firmware server,
        instead of the system's.
    type: path
notes:
  - At least one of I(tags) and I(addresses) is given.
'''

EXAMPLES = r'''
- name: Fetch the site's firmware on the control node
  vexaboard.vxtools.firmware_fetch:
    tags: [vx25, vx35, vx40]
    dest: "{{ playbook_dir }}/firmware"
  delegate_to: localhost
  run_once: true
'''

RETURN = r'''
files:
  description:
    - One entry per firmware tag, as the manifest holds it.
    - In check mode, the server's newest firmware of each tag; I(downloaded) says whether it would be.
  returned: always, when vxtools ran
  type: list
  elements: dict
  contains:
    fw_tag:
      description: The firmware tag.
      type: str
      sample: vx35
    version:
      description: The firmware's version.
      type: str
      sample: "1.20"
    file:
      description: The file's name inside I(dest).
      type: str
      sample: vx35-1.20.bin
    downloaded:
      description: Whether it was downloaded now (false when the file in I(dest) was up to date).
      type: bool
failed_tags:
  description: The tags or controllers that got no file, each with vxtools' reason.
  returned: when some got none
  type: list
  elements: dict
'''

import os

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.vexaboard.vxtools.plugins.module_utils.firmware_sources import (
    FETCH_FEATURE, FIRMWARE_TAGS, manifest_entries, parse_fetch, parse_latest, server_args, server_argument_spec,
    server_problem)
from ansible_collections.vexaboard.vxtools.plugins.module_utils.vxtools import (
    PASSWORD_FEATURE, PASSWORD_OPTION, STATUS_OK, STATUS_USAGE, Vxtools, check_address, check_login, login,
    login_argument_spec, missing_options, parse_or_fail, vxtools_argument_spec)

# What the module needs of `vxtools firmware fetch --help` and of
# `vxtools firmware latest --help`.
FETCH_OPTIONS = ('--into', '--json', '--tag', '--firmware-server', '--firmware-server-ca')
LATEST_OPTIONS = ('--json', '--tag', '--firmware-server', '--firmware-server-ca')


def unique(values):
    """The values in their order, each once."""
    seen = []
    for value in values or []:
        if value not in seen:
            seen.append(value)
    return seen


def require_firmware_commands(module, vxtools, password):
    """Fails the module unless vxtools offers the firmware commands with
    what the task uses."""
    for command, options in (('fetch', FETCH_OPTIONS), ('latest', LATEST_OPTIONS)):
        wanted = options + ((PASSWORD_OPTION,) if password else ())
        rc, out, err = vxtools.run(['firmware', command, '--help'])
        missing = list(wanted) if rc != STATUS_OK else missing_options(out, wanted)
        if missing:
            features = [FETCH_FEATURE] + ([PASSWORD_FEATURE] if missing == [PASSWORD_OPTION] else [])
            module.fail_json(
                msg='vxtools %s at %s is too old for this module: "vxtools firmware %s --help" does not offer '
                    '%s. Install a VXTools with %s.'
                    % (vxtools.version(), vxtools.path, command, ', '.join(missing), features[-1]),
                rc=rc, stderr=err)


def fetch_args(params, tags, addresses):
    """The vxtools arguments of the fetch (the password goes to its standard input)."""
    args = ['firmware', 'fetch', '--json', '--into', params['dest']]
    for tag in tags:
        args += ['--tag', tag]
    for address in addresses:
        args += ['-i', address]
    return args + server_args(params) + login(params)[0]


def read_manifest(folder):
    """The entries of the folder's manifest by tag; none when there is no
    readable one (a fetch would write it anew)."""
    try:
        with open(os.path.join(folder, 'manifest.json')) as manifest_file:
            return manifest_entries(manifest_file.read())
    except (OSError, UnicodeDecodeError):
        return {}


def up_to_date(folder, entry, release):
    """Whether the folder's entry is the release and its file is there whole."""
    if entry is None or entry.get('version') != release['version'] or entry.get('url') != release['url']:
        return False
    if release.get('sha256') and entry.get('sha256') != release['sha256']:
        return False
    name = entry.get('file')
    if not isinstance(name, str) or os.path.basename(name) != name:
        return False
    path = os.path.join(folder, name)
    return os.path.isfile(path) and os.path.getsize(path) == entry.get('size')


def check_run(module, vxtools, tags, addresses):
    """Check mode: asks the server what each tag's newest firmware is, and
    compares it with the folder; downloads nothing."""
    params = module.params
    manifest = read_manifest(params['dest'])
    files, failed, seen = [], [], set()
    for kind, value in [('--tag', tag) for tag in tags] + [('-i', address) for address in addresses]:
        args, password = login(params)
        args = ['firmware', 'latest', '--json', kind, value] + server_args(params) + args
        rc, out, err = vxtools.run(args, data=password)
        if rc == STATUS_USAGE:
            vxtools.fail('firmware latest', rc, err)
        if rc != STATUS_OK:
            failed.append({'fw_tag' if kind == '--tag' else 'ip_address': value,
                           'error': err.strip() or 'no reason given'})
            continue
        release = parse_or_fail(module, dict(rc=rc, stdout=out, stderr=err), parse_latest, out)
        if release['fw_tag'] in seen:
            continue
        seen.add(release['fw_tag'])
        entry = manifest.get(release['fw_tag'])
        would = not up_to_date(params['dest'], entry, release)
        name = release['url'].rstrip('/').rsplit('/', 1)[-1]
        files.append(dict(fw_tag=release['fw_tag'], version=release['version'],
                          file=name if would else entry['file'], downloaded=would))
    return files, failed


def fetch_run(module, vxtools, tags, addresses):
    """Fetches every tag in one vxtools run."""
    rc, out, err = vxtools.run(fetch_args(module.params, tags, addresses), data=login(module.params)[1])
    if rc == STATUS_USAGE or (rc != STATUS_OK and not out.strip()):
        vxtools.fail('firmware fetch', rc, err)
    report = parse_or_fail(module, dict(rc=rc, stdout=out, stderr=err), parse_fetch, out)
    return report['files'], report['failed']


def main():
    argument_spec = vxtools_argument_spec()
    argument_spec.update(login_argument_spec())
    argument_spec.update(server_argument_spec())
    argument_spec.update(
        tags=dict(type='list', elements='str'),
        addresses=dict(type='list', elements='str'),
        dest=dict(type='path', required=True),
    )
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True,
                           required_one_of=[('tags', 'addresses')])
    params = module.params
    tags = unique(params['tags'])
    addresses = unique(check_address(module, address) for address in params['addresses'] or [])
    for tag in tags:
        if tag not in FIRMWARE_TAGS:
            module.fail_json(msg='%r is not a firmware tag (%s)' % (tag, ', '.join(FIRMWARE_TAGS)))
    if not tags and not addresses:
        module.fail_json(msg='no firmware tags or controller addresses given')
    check_login(module)
    # Absolute, so that vxtools never reads a path as one of its options.
    params['dest'] = os.path.abspath(params['dest'])
    if params['firmware_server_ca']:
        params['firmware_server_ca'] = os.path.abspath(params['firmware_server_ca'])
    problem = server_problem(params)
    if problem:
        module.fail_json(msg=problem)

    vxtools = Vxtools(module)
    require_firmware_commands(module, vxtools, params['password'] is not None)
    if module.check_mode:
        files, failed = check_run(module, vxtools, tags, addresses)
    else:
        files, failed = fetch_run(module, vxtools, tags, addresses)
    changed = any(entry['downloaded'] for entry in files)
    if failed:
        reasons = '; '.join('%s: %s' % (item.get('fw_tag') or item.get('ip_address') or '?', item.get('error'))
                            for item in failed)
        module.fail_json(msg='no firmware for %d of %d: %s' % (len(failed), len(failed) + len(files), reasons),
                         changed=changed, files=files, failed_tags=failed)
    module.exit_json(changed=changed, files=files, dest=params['dest'])


if __name__ == '__main__':
    main()
