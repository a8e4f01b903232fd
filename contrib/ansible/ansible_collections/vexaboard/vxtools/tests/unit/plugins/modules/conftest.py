# -*- coding: utf-8 -*-
"""Runs the modules end to end, as Ansible would, against a fake vxtools."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import os
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
# contrib/ansible: the folder that holds ansible_collections/
COLLECTIONS_ROOT = os.path.abspath(os.path.join(HERE, *(['..'] * 7)))


class FakeVxtools:
    """A vxtools program in a temporary folder, answering from a scenario."""

    def __init__(self, folder):
        self.folder = str(folder)
        self.scenario_path = os.path.join(self.folder, 'scenario.json')
        self.path = os.path.join(self.folder, 'vxtools')
        with open(self.path, 'w') as wrapper:
            wrapper.write('#!/bin/sh\nexec %s %s %s "$@"\n'
                          % (sys.executable, os.path.join(HERE, 'fake_vxtools.py'), self.scenario_path))
        os.chmod(self.path, 0o755)
        self.answer(replies=[])

    def answer(self, replies, help='current', version='1.4.0'):  # pylint: disable=redefined-builtin
        """Sets what the fake prints: a list of (when, stdout, stderr, rc)."""
        scenario = dict(help=help, version=version,
                        replies=[dict(when=when, stdout=out, stderr=err, rc=rc) for when, out, err, rc in replies])
        with open(self.scenario_path, 'w') as scenario_file:
            json.dump(scenario, scenario_file)

    def calls(self, without_probes=True):
        """The argument lists of every call; without --help and --version probes."""
        path = os.path.join(self.folder, 'calls.jsonl')
        if not os.path.exists(path):
            return []
        with open(path) as log:
            calls = [json.loads(line) for line in log]
        if without_probes:
            calls = [args for args in calls if '--help' not in args and args != ['--version']]
        return calls

    def inputs(self):
        """What each call with --password-stdin read from its standard input."""
        path = os.path.join(self.folder, 'inputs.jsonl')
        if not os.path.exists(path):
            return []
        with open(path) as log:
            return [json.loads(line) for line in log]

    def run_module(self, name, params, check_mode=False):
        """Runs module `name` with `params` as Ansible does; returns its result.

        Whatever vxtools printed, the module must answer with JSON and never
        with a traceback."""
        params = dict(params)
        params.setdefault('vxtools_path', self.path)
        # At -vvv a failure reported inside an except block would carry a traceback.
        args = dict(ANSIBLE_MODULE_ARGS=dict(params, _ansible_check_mode=check_mode, _ansible_verbosity=3))
        args_path = os.path.join(self.folder, 'args.json')
        with open(args_path, 'w') as args_file:
            json.dump(args, args_file)
        env = dict(os.environ, PYTHONPATH=COLLECTIONS_ROOT)
        process = subprocess.run(
            [sys.executable, '-m', 'ansible_collections.vexaboard.vxtools.plugins.modules.' + name, args_path],
            capture_output=True, text=True, env=env, cwd=self.folder, check=False)
        assert 'Traceback' not in process.stderr + process.stdout, process.stderr + process.stdout
        result = json.loads(process.stdout)
        assert 'exception' not in result, result
        return result


@pytest.fixture
def fake(tmp_path):
    return FakeVxtools(tmp_path)
