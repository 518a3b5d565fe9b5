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
  - Sends nothing to the network. Fails only when asked to (I(fail_when_not_clear)).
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
  fail_when_not_clear:
    description: Fail the task when something stands in the way of the devices' answers.
    type: bool
    default: false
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
  when: not kvr_doctor['clear']
'''

RETURN = r'''
ansible_facts:
  description: Facts set on the host.
  returned: always
  type: complex
  contains:
    kvr_doctor:
      description: The diagnosis as C(kvrctl doctor --json) prints it.
      returned: always
      type: dict
      sample: {"clear": true, "interfaces": [{"name": "eth0", "addresses": ["198.51.100.11"], "searched": true}],
               "firewalls": [{"tool": "nftables", "active": "no", "blocks_answers": "no", "details": ["not installed"]}],
               "local_port": 2363, "qlnx_port": 2362, "problems": [], "advice": []}
      contains:
        clear:
          description:
            - Nothing that can be seen stands in the way.
            - In a template write C(kvr_doctor['clear']); C(kvr_doctor.clear) is the mapping's method.
          returned: always
          type: bool
          sample: true
        interfaces:
          description: Every interface with its addresses, whether it is searched, and why not.
          returned: always
          type: list
          elements: dict
          sample: [{"name": "eth0", "addresses": ["198.51.100.11"], "searched": true}]
        firewalls:
          description: Each host firewall seen, whether it is active and whether it drops the answers.
          returned: always
          type: list
          elements: dict
          sample: [{"tool": "nftables", "active": "yes", "blocks_answers": "no", "details": ["accepts udp dport 2363"]}]
        local_port:
          description: The fixed local port (0 - chosen by the system).
          returned: always
          type: int
          sample: 2363
        qlnx_port:
          description: The UDP port of the discovery protocol.
          returned: always
          type: int
          sample: 2362
        problems:
          description: What stands in the way.
          returned: always
          type: list
          elements: str
          sample: ["The host firewall drops the answers of the devices."]
        advice:
          description: The commands and settings that solve it.
          returned: always
          type: list
          elements: str
          sample: ["nft add rule inet filter input udp dport 2363 accept"]
clear:
  description: Nothing that can be seen stands in the way.
  returned: always
  type: bool
  sample: true
rc:
  description: The exit code of C(kvrctl doctor) (0 - nothing stands in the way).
  returned: always
  type: int
  sample: 0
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
    result = dict(changed=False, ansible_facts=dict(kvr_doctor=diagnosis), clear=clear, rc=rc)
    if not clear and module.params['fail_when_not_clear']:
        problems = diagnosis.get('problems') or []
        module.fail_json(msg='Something stands in the way: %s' % ' '.join(str(p) for p in problems), **result)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
