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
    O(fail_when_none) is set.
  - Sends the discovery request only; changes nothing.
author:
  - KVR Systems
requirements:
  - kvrctl (package kvrwiz) on the managed host
attributes:
  check_mode:
    support: full
  diff_mode:
    support: none
  facts:
    support: full
options:
  interface:
    description: Local IPv4 addresses to search through (instead of every interface).
    type: list
    elements: str
    default: []
  local_port:
    description: Fixed local UDP port of the search, so that a host firewall can let the answers in (2363 suggested).
    type: int
  port:
    description: UDP port of the discovery protocol (default of kvrctl's settings, 2362).
    type: int
  fail_when_none:
    description: Fail the task when no device answers.
    type: bool
    default: false
  kvrctl:
    description: The kvrctl program on the managed host (a name searched in C(PATH), or a path).
    type: str
    default: kvrctl
  config:
    description: Settings file of kvrctl on the managed host (given to it as C(KVR_CONFIG)).
    type: path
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
      type: list
      elements: dict
      contains:
        mac:
          description: MAC address (XX:XX:XX:XX:XX:XX).
          type: str
        address:
          description: IPv4 address; null for a device without one or in a foreign subnet.
          type: str
        product:
          description: Product name, when the device reports it.
          type: str
        ports:
          description: Number of serial ports.
          type: int
        configured:
          description: Whether the device has a usable address.
          type: bool
        misconfigured:
          description: Whether its address does not fit its network.
          type: bool
        conflicts:
          description: When more than one host answered for the MAC, the address of each; else empty.
          type: list
        kvrctl:
          description: The device as kvrctl discover --json printed it.
          type: dict
    kvr_conflicts:
      description: The devices for which more than one host answered (mac, addresses).
      type: list
    kvr_diagnosis:
      description: The network diagnosis when nothing answered, else null.
      type: dict
count:
  description: Number of devices found.
  returned: always
  type: int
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
