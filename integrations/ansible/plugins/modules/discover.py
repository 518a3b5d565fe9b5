#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: 2026 KVR Systems
# License: proprietary (see LICENSE)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: discover
short_description: Find the KVR device servers on the managed host's LAN
version_added: "1.0.0"
description:
  - Runs C(kvrctl discover --json) on the managed host and returns every device that answered
    the discovery request as facts (C(kvr_devices)), with the address conflicts seen
    (C(kvr_conflicts)).
  - When nothing answers, the network diagnosis of kvrctl (interfaces searched and left out,
    host firewall, what to do) is returned in C(kvr_diagnosis); the task does not fail unless
    I(fail_when_none) is set.
  - Sends the discovery request only; changes nothing.
author:
  - KVR Systems (@kvr-systems)
requirements:
  - kvrctl (package kvrwiz) on the managed host
extends_documentation_fragment:
  - kvr.devices.connection
attributes:
  async:
    description: The task can run in the background with C(async) and C(poll).
    support: full
  check_mode:
    description: Runs the same in check mode; it changes nothing in either.
    support: full
  diff_mode:
    description: Has no changes to show.
    support: none
  facts:
    description: Sets facts on the host (C(ansible_facts)).
    support: full
  platform:
    description: The managed hosts it runs on.
    support: full
    platforms: posix
options:
  fail_when_none:
    description: Fail the task when no device answers.
    type: bool
    default: false
seealso:
  - module: kvr.devices.doctor
  - module: kvr.devices.apply
'''

EXAMPLES = r'''
- name: Find the device servers of the site
  kvr.devices.discover:
    local_port: 2363

- name: List them
  ansible.builtin.debug:
    msg: "{{ item.mac }} {{ item.address }} {{ item.product }} ({{ item.ports }} ports)"
  loop: "{{ kvr_devices }}"

- name: Stop when the site has none
  kvr.devices.discover:
    fail_when_none: true
'''

RETURN = r'''
ansible_facts:
  description: Facts set on the host.
  returned: always
  type: complex
  contains:
    kvr_devices:
      description: Every device that answered.
      returned: always
      type: list
      elements: dict
      sample:
        - mac: "00:20:4A:27:01:01"
          address: 198.51.100.21
          product: Zarn Hub 4
          ports: 4
          configured: true
          misconfigured: false
          dhcp: false
          hostname: till-1
          interface: 198.51.100.1
          conflicts: []
          kvrctl: {"mac": "00:20:4A:27:01:01", "ip": "198.51.100.21", "productName": "Zarn Hub 4"}
      contains:
        mac:
          description: MAC address (XX:XX:XX:XX:XX:XX).
          returned: always
          type: str
          sample: "00:20:4A:27:01:01"
        address:
          description: IPv4 address; null for a device without one.
          returned: always
          type: str
          sample: 198.51.100.21
        product:
          description: Product name; null when the device does not report it.
          returned: always
          type: str
          sample: Zarn Hub 4
        ports:
          description: Number of serial ports.
          returned: always
          type: int
          sample: 4
        configured:
          description: Whether the device has a usable address.
          returned: always
          type: bool
          sample: true
        misconfigured:
          description: Whether its address does not fit its network.
          returned: always
          type: bool
          sample: false
        dhcp:
          description: Whether the device takes its address from a DHCP server.
          returned: always
          type: bool
          sample: false
        hostname:
          description: The device's host name; empty when it has none.
          returned: always
          type: str
          sample: till-1
        interface:
          description: The local address of the interface the device answered on.
          returned: always
          type: str
          sample: 198.51.100.1
        conflicts:
          description: When more than one host answered for the MAC, the address of each; else empty.
          returned: always
          type: list
          elements: str
          sample: []
        kvrctl:
          description: The device as C(kvrctl discover --json) printed it.
          returned: always
          type: dict
          sample: {"mac": "00:20:4A:27:01:01", "ip": "198.51.100.21", "productName": "Zarn Hub 4", "portCount": 4}
    kvr_conflicts:
      description: The devices for which more than one host answered.
      returned: always
      type: list
      elements: dict
      sample: [{"mac": "00:20:4A:27:01:02", "addresses": ["198.51.100.22", "198.51.100.66"]}]
      contains:
        mac:
          description: MAC address.
          returned: always
          type: str
          sample: "00:20:4A:27:01:02"
        addresses:
          description: The address of each host that answered for it.
          returned: always
          type: list
          elements: str
          sample: ["198.51.100.22", "198.51.100.66"]
    kvr_diagnosis:
      description: The network diagnosis of kvrctl when nothing answered (as C(kvrctl doctor) gives it), else null.
      returned: always
      type: dict
      sample: {"clear": false, "problems": ["No interface has an IPv4 address."], "advice": []}
count:
  description: Number of devices found.
  returned: always
  type: int
  sample: 3
rc:
  description: The exit code of C(kvrctl discover) (0 - the search ran).
  returned: always
  type: int
  sample: 0
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kvr.devices.plugins.module_utils import kvrctl as kc


def main():
    spec = dict(fail_when_none=dict(type='bool', default=False))
    spec.update(kc.QLNX_ARGUMENT_SPEC)
    module = AnsibleModule(argument_spec=spec, supports_check_mode=True)
    ctl = kc.Kvrctl(module)
    rc, out, err = ctl.run(['discover', '--json'] + ctl.search_args())
    if rc == 2 or not out.strip():
        module.fail_json(msg='kvrctl discover failed: %s' % err.strip(), rc=rc, stderr=err)
    try:
        found = kc.parse_discover(out)
    except kc.KvrctlOutputError as e:
        module.fail_json(msg=str(e), rc=rc, stderr=err)
    facts = dict(kvr_devices=found['devices'], kvr_conflicts=found['conflicts'],
                 kvr_diagnosis=found['diagnosis'])
    result = dict(changed=False, ansible_facts=facts, count=len(found['devices']), rc=rc)
    if rc != 0:
        module.fail_json(msg='kvrctl discover could not search: %s' % err.strip(), stderr=err, **result)
    if not found['devices'] and module.params['fail_when_none']:
        module.fail_json(msg='No device answered the discovery request', **result)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
