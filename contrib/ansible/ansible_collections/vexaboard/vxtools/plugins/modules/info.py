#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: info
short_description: Identifies one controller over its web interface
description:
  - Runs C(vxtools identify --json) on the managed host, which identifies the controller as a flash does
    before it flashes (model, hardware and software version), with the same login.
  - Never changes anything, so it runs in check mode too.
  - Fails when the controller cannot be identified, with vxtools' reason (for example C(Timed out) or
    C(Unauthorized)), and when vxtools is missing or too old to offer C(identify --json).
version_added: 1.0.0
author: VXTools developers (@vexaboard)
extends_documentation_fragment:
  - vexaboard.vxtools.vxtools
  - vexaboard.vxtools.vxtools.login
options:
  address:
    description:
      - The controller's IPv4 address or host name, as the managed host reaches it.
    type: str
    required: true
'''

EXAMPLES = r'''
- name: Which firmware does the boiler controller run?
  vexaboard.vxtools.info:
    address: 192.168.1.100
    password: "{{ vault_controller_password }}"
  register: boiler

- name: Report it
  ansible.builtin.debug:
    msg: "{{ boiler.controller.device }} on {{ boiler.controller.sw_version }}"
'''

RETURN = r'''
controller:
  description: The record C(vxtools identify --json) prints.
  returned: success
  type: dict
  contains:
    ip_address:
      description: The controller's address.
      type: str
      sample: 192.168.1.100
    device:
      description: The model.
      type: str
    hw_version:
      description: The hardware version.
      type: str
      sample: "3.5"
    sw_version:
      description: The software (firmware) version.
      type: str
      sample: "1.16"
    fw_tag:
      description: The firmware family, when known.
      type: str
      returned: when known
    fw_changelog:
      description: The firmware changelog page, when known.
      type: str
      returned: when known
    http_update:
      description: Whether the controller takes its firmware by HTTP upload (instead of TFTP).
      type: bool
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.vexaboard.vxtools.plugins.module_utils.vxtools import (
    ControllerNotIdentified, Vxtools, VxtoolsOutputError, check_address, check_login, identify,
    login_argument_spec, vxtools_argument_spec)


def main():
    argument_spec = vxtools_argument_spec()
    argument_spec.update(login_argument_spec())
    argument_spec.update(
        address=dict(type='str', required=True),
    )
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)

    address = check_address(module, module.params['address'])
    check_login(module)
    vxtools = Vxtools(module)
    vxtools.require('identify', password=module.params['password'] is not None)
    # Failures are reported after the except blocks: a message, no traceback.
    problem = None
    try:
        controller = identify(vxtools, address, module.params)
    except ControllerNotIdentified as reason:
        problem = 'controller %s not identified: %s' % (address, reason)
    except VxtoolsOutputError as error:
        problem = str(error)
    if problem:
        module.fail_json(msg=problem)
    module.exit_json(changed=False, controller=controller)


if __name__ == '__main__':
    main()
