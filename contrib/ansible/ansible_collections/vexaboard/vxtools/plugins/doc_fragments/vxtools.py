# -*- coding: utf-8 -*-
"""The documentation the collection's modules share."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type


class ModuleDocFragment(object):

    # Every module: the vxtools it runs.
    DOCUMENTATION = r'''
options:
  vxtools_path:
    description:
      - The vxtools program on the managed host, a name looked up on its PATH or a path.
    type: str
    default: vxtools
requirements:
  - vxtools with JSON output on the managed host (see I(vxtools_path))
  - Python 3.6 or newer on the managed host
'''

    # The modules that log in to controllers.
    LOGIN = r'''
options:
  username:
    description:
      - The user name of the controllers' web interface. vxtools uses the factory login when not given.
    type: str
  password:
    description:
      - The password of the controllers' web interface. vxtools uses the factory login when not given.
      - It reaches vxtools on its standard input (C(vxtools --password-stdin)), never on its command line,
        so that it does not show in the managed host's process list. A vxtools without C(--password-stdin)
        is too old for a task that gives a password.
      - One line of text, not empty.
    type: str
'''
