#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: 2026 KVR Systems
# License: proprietary (see LICENSE)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: doctor
short_description: Check whether the managed host can find KVR device servers
version_added: "1.0.0"
description:
  - Runs C(kvrctl doctor --json) on the managed host and returns its readiness as the fact
    C(kvr_doctor) - the interfaces a search would use and those it leaves out, the host
    firewall as far as the user can see it, the fixed local port, the problems found and the
    commands that solve them.
  - Sends nothing to the network. Fails only when asked to (O(fail_when_not_clear)).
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
    description: Local IPv4 addresses a search would use (instead of every interface).
    type: list
    elements: str
    default: []
  local_port:
    description: The fixed local UDP port to check.
    type: int
  port:
    description: UDP port of the discovery protocol.
    type: int
  fail_when_not_clear:
    description: Fail the task when something stands in the way of the devices' answers.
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
  - module: kvr.devices.discover
'''

EXAMPLES = r'''
- name: Is the site host ready?
  kvr.devices.doctor:
    local_port: 2363

- name: Show what to do
  ansible.builtin.debug:
    var: kvr_doctor.advice
  when: not kvr_doctor.clear
'''

RETURN = r'''
ansible_facts:
  description: Facts set on the host.
  returned: always
  type: complex
  contains:
    kvr_doctor:
      description: The diagnosis as kvrctl doctor --json prints it.
      type: dict
      contains:
        clear:
          description: Nothing that can be seen stands in the way.
          type: bool
        interfaces:
          description: Every interface with its addresses, whether it is searched, and why not.
          type: list
        firewalls:
          description: Each host firewall seen, whether it is active and whether it drops the answers.
          type: list
        local_port:
          description: The fixed local port (0 - chosen by the system).
          type: int
        problems:
          description: What stands in the way.
          type: list
        advice:
          description: The commands and settings that solve it.
          type: list
clear:
  description: Nothing that can be seen stands in the way.
  returned: always
  type: bool
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kvr.devices.plugins.module_utils import kvrctl as kc


def main():
    spec = dict(fail_when_not_clear=dict(type='bool', default=False))
    spec.update(kc.QLNX_ARGUMENT_SPEC)
    module = AnsibleModule(argument_spec=spec, supports_check_mode=True)
    ctl = kc.Kvrctl(module)
    rc, out, err = ctl.run(['doctor', '--json'] + ctl.search_args())
    if rc == 2 or not out.strip():
        module.fail_json(msg='kvrctl doctor failed: %s' % err.strip(), rc=rc, stderr=err)
    try:
        diagnosis = kc.parse_doctor(out)
    except kc.KvrctlOutputError as e:
        module.fail_json(msg=str(e), rc=rc, stderr=err)
    clear = bool(diagnosis.get('clear', rc == 0))
    result = dict(changed=False, ansible_facts=dict(kvr_doctor=diagnosis), clear=clear)
    if not clear and module.params['fail_when_not_clear']:
        problems = diagnosis.get('problems') or []
        module.fail_json(msg='Something stands in the way: %s' % ' '.join(str(p) for p in problems), **result)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
