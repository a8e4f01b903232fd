#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: flash
short_description: Flashes firmware on one or many controllers
description:
  - Runs C(vxtools flash --json) on the managed host with every address at once; vxtools flashes up to
    I(jobs) controllers at the same time and prints one result per controller, which this module returns.
  - With I(version), controllers already on that version are skipped and every other one must come back
    on it after the flash, so a second run of the same task changes nothing.
  - The task fails when any controller failed, with every controller's outcome in I(results).
  - In check mode each controller is identified (C(vxtools identify --json)) and the result says which
    would be flashed; nothing is flashed.
  - With I(latest), I(firmware_for) or I(firmware_dir) each controller gets the firmware of its model
    (its firmware tag), and I(firmware) is the file for the models none of them covers. In check mode
    vxtools identifies every controller and says which file and version each would get
    (C(vxtools flash --dry-run)); it sends nothing to any controller.
  - Fails with a clear message when vxtools is missing, or too old to offer fleet flashing with JSON
    output (its C(flash --help) is asked).
version_added: 1.0.0
author: VXTools developers (@vexaboard)
extends_documentation_fragment:
  - vexaboard.vxtools.vxtools
  - vexaboard.vxtools.vxtools.login
options:
  firmware:
    description:
      - The firmware file, a path on the managed host.
      - With I(latest), I(firmware_for) or I(firmware_dir), the file for the controllers whose model none of
        them covers. Without any of them it is required, and vxtools refuses to write it into controllers of
        several models.
    type: path
  firmware_for:
    description:
      - A firmware file per firmware tag (C(vx20), C(vx25), C(vx30), C(vx35), C(vx40), C(pelto)), paths on the
        managed host; controllers of a tag get its file. It goes before I(firmware_dir) and I(latest).
      - Needs a vxtools that offers C(--firmware-for).
    type: dict
    version_added: 1.3.0
  firmware_dir:
    description:
      - A folder on the managed host written by M(vexaboard.vxtools.firmware_fetch) (its files and
        C(manifest.json)); each controller gets its tag's file, checked against the manifest first.
      - A controller already on the version of its file is skipped unless I(force) is set.
      - Excludes I(latest).
    type: path
    version_added: 1.3.0
  latest:
    description:
      - Each controller gets the newest firmware of its tag from the firmware server, looked up once per tag
        and downloaded once per file into the cache of the user vxtools runs as.
      - A controller already on that version is skipped unless I(force) is set.
    type: bool
    default: false
    version_added: 1.3.0
  firmware_server:
    description:
      - The firmware server I(latest) asks instead of the maker's, an C(https://) address.
    type: str
    version_added: 1.3.0
  firmware_server_ca:
    description:
      - A PEM file on the managed host of the certificate authorities to trust for the firmware server,
        instead of the system's.
    type: path
    version_added: 1.3.0
  force:
    description:
      - With I(latest) or I(firmware_dir), flash controllers already on the version of their file too.
    type: bool
    default: false
    version_added: 1.3.0
  addresses:
    description:
      - The controllers' IPv4 addresses or host names, as the managed host reaches them. An address given
        twice is flashed once.
    type: list
    elements: str
    required: true
  version:
    description:
      - The software version the firmware brings. Controllers already on it are skipped (a success, not a
        change); the others must come back on it after the flash or they fail.
    type: str
  jobs:
    description:
      - How many controllers are flashed at the same time, 1 to 64. vxtools flashes 4 at a time when not
        given.
    type: int
  verify:
    description:
      - After the flash, wait until each controller answers again, and report its version after.
      - Defaults to true when I(version) is given, false otherwise.
    type: bool
  verify_timeout:
    description:
      - Seconds to wait for a controller to come back after its flash. vxtools waits 120 seconds when not
        given.
    type: float
  tftp_blksize:
    description:
      - The TFTP block size, 8 to 65464 bytes (RFC 2348), asked of each bootloader that takes the firmware
        by TFTP. A bootloader may grant less; one that ignores or refuses the option gets 512-byte blocks.
      - Larger blocks take fewer round trips; 1428 fills an Ethernet frame. Not asked for when not given.
      - Needs a vxtools that offers C(--tftp-blksize).
    type: int
    version_added: 1.2.0
  tftp_windowsize:
    description:
      - The number of TFTP blocks sent before an acknowledgement is awaited, 1 to 64 (RFC 7440). A
        bootloader that does not take the option gets one block at a time. Not asked for when not given.
      - Needs a vxtools that offers C(--tftp-windowsize).
    type: int
    version_added: 1.2.0
  canary:
    description:
      - Flash (and, with I(verify) or I(version), confirm) the first N controllers of I(addresses) before any
        other. When one of them fails, no other controller is started; each is reported C(not started).
      - Needs a vxtools that offers C(--canary).
    type: int
    version_added: 1.3.0
  max_failures:
    description:
      - Once N controllers have failed, no further controller is started (those already running finish);
        each left is reported C(not started).
      - Needs a vxtools that offers C(--max-failures).
    type: int
    version_added: 1.3.0
notes:
  - The firmware is not checked by this module; it is the file the maker ships for the controllers' model.
  - When every controller is already on I(version), Ansible shows the task as skipped and counts it so in
    the recap, since it reads the C(skipped) members of I(results) as those of a loop; the task ran, and
    C(changed) is false.
'''

EXAMPLES = r'''
- name: Bring the site's controllers to 1.20
  vexaboard.vxtools.flash:
    firmware: /srv/firmware/vx35-1.20.bin
    addresses: "{{ found.controllers | map(attribute='ip_address') | list }}"
    version: "1.20"
    jobs: 8
    password: "{{ vault_controller_password }}"
  register: flashed

- name: Flash over a slow link with larger TFTP blocks where the bootloaders take them
  vexaboard.vxtools.flash:
    firmware: /srv/firmware/vx35-1.20.bin
    addresses: "{{ remote_site_controllers }}"
    version: "1.20"
    tftp_blksize: 1428

- name: Try two controllers first, and stop the rollout after three failures
  vexaboard.vxtools.flash:
    firmware: /srv/firmware/vx35-1.20.bin
    addresses: "{{ site_controllers }}"
    version: "1.20"
    canary: 2
    max_failures: 3

- name: Bring every controller to the newest firmware of its model
  vexaboard.vxtools.flash:
    latest: true
    addresses: "{{ found.controllers | map(attribute='ip_address') | list }}"
    verify: true

- name: Flash a mixed site from a folder fetched beforehand, the 4.0s from a file of their own
  vexaboard.vxtools.flash:
    firmware_dir: /srv/firmware/site
    firmware_for:
      vx40: /srv/firmware/vx40-2.4-hotfix.bin
    addresses: "{{ site_controllers }}"

- name: Flash one controller without waiting for it to come back
  vexaboard.vxtools.flash:
    firmware: /srv/firmware/vx40-2.4.bin
    addresses: [192.168.1.100]
    verify: false
'''

RETURN = r'''
results:
  description:
    - One entry per controller, as the summary of C(vxtools flash --json).
    - In check mode, the identification of each controller; I(message) says whether it would be flashed.
    - In check mode with the firmware of each model, what C(vxtools flash --dry-run --json) says of each
      controller; I(message) names the file and version it would get, or why it would get none.
  returned: always, when vxtools ran
  type: list
  elements: dict
  contains:
    ip_address:
      description: The controller's address.
      type: str
      sample: 192.168.1.100
    success:
      description: Whether the controller was flashed (or skipped).
      type: bool
    skipped:
      description: Whether the controller was left alone because it already runs I(version).
      type: bool
    message:
      description: The outcome in words; the reason when it failed.
      type: str
      sample: did not come back within 120 s
    sw_version_before:
      description: The software version before the flash, when known.
      type: str
      sample: "1.16"
    sw_version_after:
      description: The software version after the flash, when it was confirmed.
      type: str
      sample: "1.20"
    duration_s:
      description: The seconds the controller took, when it was flashed.
      type: float
    started:
      description: Whether the controller's flash was started; false when I(canary) or I(max_failures)
        stopped the run before it. Not in check mode.
      type: bool
      version_added: 1.3.0
    outcome:
      description: The outcome in a word. Not in check mode.
      type: str
      choices: [flashed, skipped, failed, interrupted, not started]
      version_added: 1.3.0
    fw_tag:
      description: The controller's firmware tag, when it was identified.
      type: str
      sample: vx35
      returned: with the firmware of each model
    firmware:
      description: The file the controller got, or would get in check mode.
      type: str
      sample: /srv/firmware/site/vx35-1.20.bin
      returned: with the firmware of each model
    firmware_version:
      description: The version of that file, when known (I(latest), I(firmware_dir)).
      type: str
      sample: "1.20"
      returned: with the firmware of each model
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.vexaboard.vxtools.plugins.module_utils.firmware_sources import (
    absolute_paths, firmware_args, needed_options, per_model, per_model_argument_spec, source_problems)
from ansible_collections.vexaboard.vxtools.plugins.module_utils.vxtools import (
    STATUS_INTERRUPTED, STATUS_OK, ControllerNotIdentified, Vxtools, VxtoolsOutputError, check_address,
    check_login, failure_summary, flash_results, identify, last_messages, login, login_argument_spec,
    parse_json_lines, parse_or_fail, vxtools_argument_spec)


def flashed_any(results):
    """A controller flashed is a change; one skipped or failed is not."""
    return any(result['success'] and not result['skipped'] for result in results)


# The TFTP transfer options: the module's option, vxtools' option, and the
# range vxtools takes.
TFTP_OPTIONS = (
    ('tftp_blksize', '--tftp-blksize', (8, 65464)),
    ('tftp_windowsize', '--tftp-windowsize', (1, 64)),
)
TFTP_FEATURE = 'the TFTP block and window sizes'


def tftp_problem(params):
    """Why a TFTP option is out of its range, or None."""
    for name, dummy, (lowest, highest) in TFTP_OPTIONS:
        value = params[name]
        if value is not None and not lowest <= value <= highest:
            return '%s must be from %d to %d, not %d' % (name, lowest, highest, value)
    return None


def tftp_args(params):
    """The vxtools options for the TFTP options the task sets."""
    args = []
    for name, option, dummy in TFTP_OPTIONS:
        if params[name] is not None:
            args += [option, str(params[name])]
    return args


# The rollout rules: the module's option and vxtools' option.
ROLLOUT_OPTIONS = (
    ('canary', '--canary'),
    ('max_failures', '--max-failures'),
)
ROLLOUT_FEATURE = 'the rollout rules'


def rollout_problem(params):
    """Why a rollout option is not a count of controllers, or None."""
    for name, dummy in ROLLOUT_OPTIONS:
        if params[name] is not None and params[name] < 1:
            return '%s must be 1 or more, not %d' % (name, params[name])
    return None


def rollout_args(params):
    """The vxtools options for the rollout rules the task sets."""
    args = []
    for name, option in ROLLOUT_OPTIONS:
        if params[name] is not None:
            args += [option, str(params[name])]
    return args


def outcome_of(entry):
    """A summary entry's outcome in a word, as vxtools' history names it."""
    if entry.get('skipped'):
        return 'skipped'
    if entry.get('success'):
        return 'flashed'
    if entry.get('started') is False:
        return 'not started'
    return 'interrupted' if entry.get('interrupted') else 'failed'


def with_outcomes(results, events):
    """The results, each with whether it started and its outcome, read from
    the summary vxtools printed (a single flash prints none: it started)."""
    summaries = [event for event in events if event['event'] == 'summary']
    entries = summaries[-1]['results'] if summaries else [dict(result, started=True) for result in results]
    for result, entry in zip(results, entries):
        result['started'] = entry.get('started') is not False
        result['outcome'] = outcome_of(entry)
    return results


def wants_verify(params):
    """Verification is on by default exactly when a version is expected."""
    if params['verify'] is not None:
        return params['verify']
    return params['version'] is not None


def flash_args(params, addresses):
    """The vxtools arguments for the module's options (the password goes to
    its standard input)."""
    args = ['flash', '--json'] + firmware_args(params)
    for address in addresses:
        args += ['-i', address]
    args += login(params)[0]
    if params['jobs'] is not None:
        args += ['--jobs', str(params['jobs'])]
    version = params['version']
    if version is not None:
        args += ['--skip-if-version', version]
    if wants_verify(params):
        args += ['--expect-version', version] if version is not None else ['--verify']
    if params['verify_timeout'] is not None:
        args += ['--verify-timeout', '%g' % params['verify_timeout']]
    return args + tftp_args(params) + rollout_args(params)


def planned_result(address, controller, version):
    """What a flash would do to an identified controller."""
    before = controller.get('sw_version')
    on_version = version is not None and before == version
    return dict(ip_address=controller.get('ip_address', address), success=True, skipped=on_version,
                message='already on %s' % version if on_version else 'would be flashed',
                sw_version_before=before, sw_version_after=None, duration_s=None)


def check_run(module, vxtools, addresses):
    """Check mode: identifies every controller, flashes none."""
    vxtools.require('identify', password=module.params['password'] is not None)
    results = []
    problem = None
    for address in addresses:
        try:
            controller = identify(vxtools, address, module.params)
        except ControllerNotIdentified as reason:
            results.append(dict(ip_address=address, success=False, skipped=False, message=str(reason),
                                sw_version_before=None, sw_version_after=None, duration_s=None))
        except VxtoolsOutputError as error:
            problem = str(error)
            break
        else:
            results.append(planned_result(address, controller, module.params['version']))
    if problem:
        module.fail_json(msg=problem, results=results)
    return results


def flash_run(module, vxtools, addresses, dry_run=False):
    """Flashes every controller in one vxtools run; returns their results.
    A dry run says what each would get and flashes none."""
    extra = dict((option, TFTP_FEATURE) for option in tftp_args(module.params)[::2])
    extra.update((option, ROLLOUT_FEATURE) for option in rollout_args(module.params)[::2])
    args = flash_args(module.params, addresses) + (['--dry-run'] if dry_run else [])
    extra.update(needed_options(args))
    vxtools.require('flash', password=module.params['password'] is not None, extra=extra)
    rc, out, err = vxtools.run(args, data=login(module.params)[1])
    details = dict(rc=rc, stdout=out, stderr=err)
    events = parse_or_fail(module, details, parse_json_lines, out, 'flash --json')
    results = parse_or_fail(module, details, flash_results, events, addresses)
    if results is None:
        if not events and rc != STATUS_OK:  # a usage error: nothing was started
            vxtools.fail('flash', rc, err)
        reasons = last_messages(events) + [err.strip()]
        module.fail_json(msg='vxtools flash ended without a result (status %d): %s'
                             % (rc, ' / '.join(reason for reason in reasons if reason) or 'no reason given'),
                         rc=rc, stderr=err)
    results = with_outcomes(results, events)
    changed = flashed_any(results)
    if rc == STATUS_INTERRUPTED:
        module.fail_json(msg='vxtools flash was interrupted', rc=rc, changed=changed, results=results)
    if rc != STATUS_OK and all(result['success'] for result in results):
        vxtools.fail('flash', rc, err, changed=changed, results=results)
    return results


def main():
    argument_spec = vxtools_argument_spec()
    argument_spec.update(login_argument_spec())
    argument_spec.update(
        firmware=dict(type='path'),
        addresses=dict(type='list', elements='str', required=True),
        version=dict(type='str'),
        jobs=dict(type='int'),
        verify=dict(type='bool'),
        verify_timeout=dict(type='float'),
        tftp_blksize=dict(type='int'),
        tftp_windowsize=dict(type='int'),
        canary=dict(type='int'),
        max_failures=dict(type='int'),
    )
    argument_spec.update(per_model_argument_spec())
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)

    addresses = []
    for address in module.params['addresses']:
        if check_address(module, address) not in addresses:
            addresses.append(address)
    if not addresses:
        module.fail_json(msg='no controller addresses given')
    check_login(module)
    problem = tftp_problem(module.params) or rollout_problem(module.params)
    if problem:
        module.fail_json(msg=problem)
    # Absolute, so that vxtools never reads a file name as one of its options.
    absolute_paths(module.params)
    problems, missing = source_problems(module.params)
    if problems:
        module.fail_json(msg=problems[0])
    for problem in missing:
        if not module.check_mode:
            module.fail_json(msg=problem)
        # In check mode the task that puts it there has not run either.
        module.warn(problem + '; a real run fails unless an earlier task puts it there')

    vxtools = Vxtools(module)
    if module.check_mode and per_model(module.params) and not missing:
        results = flash_run(module, vxtools, addresses, dry_run=True)
    elif module.check_mode:
        results = check_run(module, vxtools, addresses)
    else:
        results = flash_run(module, vxtools, addresses)
    changed = flashed_any(results)
    if not all(result['success'] for result in results):
        module.fail_json(msg=failure_summary(results), changed=changed, results=results)
    module.exit_json(changed=changed, results=results)


if __name__ == '__main__':
    main()
