#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: discovery
short_description: Lists the controllers that answer on the managed host's networks
description:
  - Runs C(vxtools discovery --json) on the managed host and returns the controllers that answered the
    discovery broadcast.
  - Never changes anything, so it runs in check mode too.
  - Fails with a clear message when vxtools is missing, or too old to offer JSON output and the discovery
    scope options (its C(discovery --help) is asked).
version_added: 1.0.0
author: VXTools developers (@vexaboard)
extends_documentation_fragment:
  - vexaboard.vxtools.vxtools
options:
  timeout:
    description:
      - Seconds to wait for answers, from 0.1 to 60. vxtools waits 2 seconds when not given.
    type: float
  interfaces:
    description:
      - Search the networks of these interfaces only, whether they have a gateway or not.
      - Without I(interfaces) and I(all_interfaces), vxtools searches every network that has a gateway.
    type: list
    elements: str
    default: []
  all_interfaces:
    description:
      - Search every interface that has an IPv4 address (loopback and link-local addresses left out),
        whether it has a gateway or not.
    type: bool
    default: false
notes:
  - The managed host must be on the controllers' network; discovery is a UDP broadcast and crosses no router.
'''

EXAMPLES = r'''
- name: Find the site's controllers
  vexaboard.vxtools.discovery:
  register: found

- name: Search a commissioning switch without a gateway, for five seconds
  vexaboard.vxtools.discovery:
    interfaces: [eth1]
    timeout: 5

- name: Print the addresses
  ansible.builtin.debug:
    msg: "{{ found.controllers | map(attribute='ip_address') | list }}"
'''

RETURN = r'''
controllers:
  description:
    - One record per answer, in the order the answers arrived, as C(vxtools discovery --json) prints them.
    - A controller that answers twice is listed twice.
  returned: success
  type: list
  elements: dict
  contains:
    ip_address:
      description: The controller's address.
      type: str
      sample: 192.168.1.100
    name:
      description: The controller's name.
      type: str
      sample: Office
    mac_address:
      description: The controller's MAC address.
      type: str
      sample: 00:04:A3:11:22:33
    hw_version:
      description: The hardware version.
      type: str
      sample: "3.5"
    sw_version:
      description: The software (firmware) version.
      type: str
      sample: "1.16"
    device:
      description: The model.
      type: str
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
    local_address:
      description: The managed host's address on which the answer arrived.
      type: str
      sample: 192.168.1.10
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.vexaboard.vxtools.plugins.module_utils.vxtools import (
    STATUS_OK, Vxtools, parse_discovery, parse_or_fail, vxtools_argument_spec)


def discovery_args(params):
    """The vxtools arguments for the module's options."""
    args = ['discovery', '--json']
    if params['timeout'] is not None:
        args += ['--timeout', '%g' % params['timeout']]
    for interface in params['interfaces']:
        args += ['--interface', interface]
    if params['all_interfaces']:
        args.append('--all-interfaces')
    return args


def main():
    argument_spec = vxtools_argument_spec()
    argument_spec.update(
        timeout=dict(type='float'),
        interfaces=dict(type='list', elements='str', default=[]),
        all_interfaces=dict(type='bool', default=False),
    )
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)

    vxtools = Vxtools(module)
    vxtools.require('discovery')
    rc, out, err = vxtools.run(discovery_args(module.params))
    if rc != STATUS_OK:
        vxtools.fail('discovery', rc, err)
    controllers = parse_or_fail(module, dict(rc=rc, stdout=out, stderr=err), parse_discovery, out)
    module.exit_json(changed=False, controllers=controllers)


if __name__ == '__main__':
    main()
