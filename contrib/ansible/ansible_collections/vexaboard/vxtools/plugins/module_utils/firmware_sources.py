# -*- coding: utf-8 -*-
"""Where each controller's firmware comes from: the options the flash and
firmware_fetch modules share, their checks and the vxtools arguments they
become.

A flash task names one file (firmware), a file per firmware tag
(firmware_for), a folder written by firmware_fetch (firmware_dir) or the
newest firmware from the firmware server (latest); vxtools picks each
controller's file by its model.
"""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import os

from ansible_collections.vexaboard.vxtools.plugins.module_utils.vxtools import (
    VxtoolsOutputError, parse_json_document)

# The firmware tags vxtools knows.
FIRMWARE_TAGS = ('vx20', 'vx25', 'vx30', 'vx35', 'vx40', 'pelto')

# The feature of vxtools the per-model options belong to, in words.
PER_MODEL_FEATURE = 'the firmware of each model'
FETCH_FEATURE = 'the firmware fetch command'

# vxtools' options for the firmware server.
SERVER_OPTIONS = (
    ('firmware_server', '--firmware-server'),
    ('firmware_server_ca', '--firmware-server-ca'),
)


def server_argument_spec():
    """The options that name the firmware server."""
    return dict(firmware_server=dict(type='str'), firmware_server_ca=dict(type='path'))


def per_model_argument_spec():
    """The flash module's options that choose each controller's firmware."""
    spec = dict(
        latest=dict(type='bool', default=False),
        firmware_for=dict(type='dict'),
        firmware_dir=dict(type='path'),
        force=dict(type='bool', default=False),
    )
    spec.update(server_argument_spec())
    return spec


def per_model(params):
    """Whether the task chooses the firmware by each controller's model."""
    return bool(params['latest'] or params['firmware_for'] or params['firmware_dir'])


def server_problem(params):
    """Why the firmware server options cannot be used, or None."""
    server = params['firmware_server']
    if server is not None and not server.startswith('https://'):
        return 'firmware_server must be an https:// address, not %r' % server
    ca_file = params['firmware_server_ca']
    if ca_file is not None and not (os.path.isfile(ca_file) and os.access(ca_file, os.R_OK)):
        return 'firmware_server_ca %s is not a readable file on the managed host' % ca_file
    return None


def _tag_problem(tag):
    if tag not in FIRMWARE_TAGS:
        return 'firmware_for: %r is not a firmware tag (%s)' % (tag, ', '.join(FIRMWARE_TAGS))
    return None


def absolute_paths(params):
    """The task's paths made absolute, so that vxtools never reads one as an
    option."""
    for name in ('firmware', 'firmware_dir', 'firmware_server_ca'):
        if params.get(name) is not None:
            params[name] = os.path.abspath(params[name])
    if params.get('firmware_for'):
        params['firmware_for'] = dict((str(tag), os.path.abspath(os.path.expanduser(str(path))))
                                      for tag, path in params['firmware_for'].items())


def source_problems(params):
    """(problems, missing): what is wrong with the firmware options whatever
    runs before the task, and the files or folder not on the managed host (an
    earlier task may still put them there)."""
    problems = []
    if not params['firmware'] and not per_model(params):
        problems.append('no firmware named: give firmware, firmware_for, firmware_dir or latest')
    if params['latest'] and params['firmware_dir']:
        problems.append('firmware_dir and latest exclude each other: take the files from the folder or '
                        'from the firmware server')
    for tag in sorted(params['firmware_for'] or {}):
        problem = _tag_problem(tag)
        if problem:
            problems.append(problem)
    problem = server_problem(params)
    if problem:
        problems.append(problem)

    missing = []
    if params['firmware'] and not os.path.isfile(params['firmware']):
        missing.append('firmware %s is not a file on the managed host' % params['firmware'])
    for tag, path in sorted((params['firmware_for'] or {}).items()):
        if not os.path.isfile(path):
            missing.append('firmware_for %s: %s is not a file on the managed host' % (tag, path))
    folder = params['firmware_dir']
    if folder and not os.path.isfile(os.path.join(folder, 'manifest.json')):
        missing.append('firmware_dir %s holds no manifest.json on the managed host' % folder)
    return problems, missing


def server_args(params):
    """vxtools' options for the firmware server the task names."""
    args = []
    for name, option in SERVER_OPTIONS:
        if params[name] is not None:
            args += [option, params[name]]
    return args


def firmware_args(params):
    """vxtools flash's options for the firmware the task names."""
    args = ['-f', params['firmware']] if params['firmware'] else []
    for tag, path in sorted((params['firmware_for'] or {}).items()):
        args += ['--firmware-for', '%s=%s' % (tag, path)]
    if params['firmware_dir']:
        args += ['--firmware-dir', params['firmware_dir']]
    if params['latest']:
        args.append('--latest')
    args += server_args(params)
    if params['force']:
        args.append('--force')
    return args


def needed_options(args, feature=PER_MODEL_FEATURE):
    """{option: feature} for the per-model options among `args`, for
    Vxtools.require."""
    known = ('--firmware-for', '--firmware-dir', '--latest', '--firmware-server', '--firmware-server-ca',
             '--force', '--dry-run')
    return dict((arg, feature) for arg in args if arg in known)


def parse_fetch(text):
    """The object `vxtools firmware fetch --json` prints: "files", each with
    "fw_tag" and "downloaded", and "failed", each with a reason."""
    what = 'firmware fetch --json'
    report = parse_json_document(text, what)
    if not isinstance(report, dict) or not isinstance(report.get('files'), list) \
            or not isinstance(report.get('failed'), list):
        raise VxtoolsOutputError('vxtools %s printed no "files" and "failed" lists' % what)
    for entry in report['files']:
        if not isinstance(entry, dict) or not isinstance(entry.get('fw_tag'), str) \
                or not isinstance(entry.get('downloaded'), bool):
            raise VxtoolsOutputError('vxtools %s printed a file entry without "fw_tag" and "downloaded"' % what)
    for failure in report['failed']:
        if not isinstance(failure, dict) or not isinstance(failure.get('error'), str):
            raise VxtoolsOutputError('vxtools %s printed a failure without its "error"' % what)
    return report


def parse_latest(text):
    """The object `vxtools firmware latest --json` prints."""
    what = 'firmware latest --json'
    release = parse_json_document(text, what)
    if not isinstance(release, dict) or not all(isinstance(release.get(key), str)
                                                for key in ('fw_tag', 'version', 'url')):
        raise VxtoolsOutputError('vxtools %s printed no "fw_tag", "version" and "url"' % what)
    return release


def manifest_entries(text):
    """The entries of a firmware folder's manifest by tag; none when the text
    is not a manifest (a fetch would write it anew)."""
    try:
        files = json.loads(text).get('files')
    except (ValueError, RecursionError, AttributeError):
        return {}
    if not isinstance(files, list):
        return {}
    return dict((entry['fw_tag'], entry) for entry in files
                if isinstance(entry, dict) and isinstance(entry.get('fw_tag'), str))
