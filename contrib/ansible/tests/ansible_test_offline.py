#!/usr/bin/python3
"""Runs ansible-test with the tools the Debian packages installed.

ansible-test gives each sanity test a virtual environment of its own and fills
it with pinned tool versions from the Python package index. Where that index
cannot be reached, the environments are created with the system's site
packages instead and nothing is installed into them: pylint, pycodestyle,
yamllint, voluptuous and the rest come from their Debian packages. A test
whose tool is not installed reports that it is skipped or fails by name.
"""

import sys

from ansible_test._internal import main as ansible_test_main
from ansible_test._internal import util
from ansible_test._internal.commands import sanity


def create_with_system_packages(args, python, path, system_site_packages=False, pip=False):
    del system_site_packages  # always on: the tools live there
    return _create(args, python, path, True, pip)


def skip_pip(args, python, commands, connection):
    del args, connection
    if commands:
        sys.stderr.write('Using the system packages for Python %s instead of installing requirements\n'
                         % python.version)


def format_output(stdout, stderr):
    # ansible-test reports a failed command whose output was not captured
    # with a traceback of its own; show what there is instead.
    return _format(stdout or '', stderr or '')


_format = util.format_command_output
util.format_command_output = format_output
_create = sanity.create_virtual_environment
sanity.create_virtual_environment = create_with_system_packages
sanity.run_pip = skip_pip

if __name__ == '__main__':
    ansible_test_main()
