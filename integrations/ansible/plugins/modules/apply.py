#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: 2026 KVR Systems
# License: proprietary (see LICENSE)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: apply
short_description: Apply a kvrwiz profile to the KVR device servers of a device table
version_added: "1.0.0"
description:
  - Runs C(kvrctl apply) on the managed host, which must be on the LAN of the devices
    (the discovery protocol does not cross routers). kvrctl searches the LAN once, matches
    the rows of the device table by MAC address, and saves the profile's configuration with
    each row's own values to every device, rebooting it and finding it again.
  - Every device that finishes is recorded in the results file on the managed host. A device
    the results file shows saved with the same configuration is skipped, so a second run with
    the same profile and table reports C(changed=false), and after an edit only the devices
    whose configuration changed are saved again.
  - In check mode it runs C(kvrctl plan) instead, which sends nothing but the discovery
    request, and reports per device what would change and why. With C(--diff) the changes,
    the report and the command lines each changing device would get are shown.
  - A device that fails, is not found or does not fit the profile fails the task with its
    message. Every device's outcome is in C(devices).
  - The passwords reach kvrctl on its standard input, never on a command line.
  - The profile and the table can be files on the managed host (O(profile), O(devices)),
    files on the controller that are copied over (O(profile_src), O(devices_src)), or inline
    structures (O(profile_content), O(devices_content)).
author:
  - KVR Systems
requirements:
  - kvrctl (package kvrwiz) on the managed host
attributes:
  check_mode:
    support: full
  diff_mode:
    support: full
options:
  profile:
    description: Path of the profile (JSON) on the managed host.
    type: path
  profile_src:
    description:
      - Path of the profile on the controller (searched like the C(src) of M(ansible.builtin.copy),
        in C(files/) too). Its text is sent to the managed host.
    type: path
  profile_content:
    description:
      - The profile itself, as a mapping (the JSON structure written in YAML) or as JSON text.
    type: raw
  devices:
    description: Path of the device table (CSV) on the managed host.
    type: path
  devices_src:
    description: Path of the device table on the controller; its text is sent to the managed host.
    type: path
  devices_content:
    description:
      - The device table itself, as a list of mappings (one per device; keys are the table's
        columns, C(mac) and C(ip) required) or as CSV text.
    type: raw
  results:
    description:
      - Path of the results file (JSON Lines) on the managed host. It records every device's
        outcome and what was sent, and makes repeated runs skip the devices already saved with
        the same configuration.
      - Defaults to the table's path with C(.results.jsonl) added; required when the table is
        not a file on the managed host (O(devices_src), O(devices_content)).
    type: path
  password:
    description:
      - The QLNX password of the devices whose row has no password of its own.
      - Without it kvrctl takes C($KVR_PASSWORD), else the factory password setting.
    type: str
  web_password:
    description:
      - The web interface password of the devices whose row has none of its own.
      - Without it kvrctl takes C($KVR_WEB_PASSWORD), else the web default password setting.
    type: str
  jobs:
    description: Devices in a saving step at the same time.
    type: int
    default: 8
  kvrctl:
    description: The kvrctl program on the managed host (a name searched in C(PATH), or a path).
    type: str
    default: kvrctl
  config:
    description: Settings file of kvrctl on the managed host (given to it as C(KVR_CONFIG)).
    type: path
  interface:
    description: Local IPv4 addresses to search through (instead of every interface).
    type: list
    elements: str
    default: []
  port:
    description: UDP port of the discovery protocol (default of kvrctl's settings, 2362).
    type: int
  local_port:
    description: Fixed local UDP port of the search, so that a host firewall can let the answers in.
    type: int
notes:
  - The action plugin of the same name reads O(profile_src) and O(devices_src) on the controller.
  - Mark the task or the play with C(serial) or C(forks) as usual; each site host runs its own
    kvrctl, so sites run in parallel.
seealso:
  - module: kvr.devices.discover
  - module: kvr.devices.doctor
'''

EXAMPLES = r'''
- name: Configure every device server of the site
  kvr.devices.apply:
    profile_src: profiles/line.json
    devices_src: "tables/{{ inventory_hostname }}.csv"
    results: /var/lib/kvr/line.results.jsonl
    password: "{{ vault_kvr_qlnx_password }}"
    web_password: "{{ vault_kvr_web_password }}"
    jobs: 16

- name: The same with the table in the inventory
  kvr.devices.apply:
    profile_content:
      format: kvrwiz-profile
      version: 1
      portCount: 1
      network: {mode: static, subnetMask: 255.255.255.0}
      ports:
        - {port: 1, scenario: tcp-server, baudRate: 19200}
    devices_content: "{{ kvr_devices }}"   # [{mac: ..., ip: ..., hostname: ...}, ...]
    results: /var/lib/kvr/line.results.jsonl
    password: "{{ vault_kvr_qlnx_password }}"
'''

RETURN = r'''
devices:
  description: Every device of the table with its outcome.
  returned: always
  type: list
  elements: dict
  contains:
    mac:
      description: MAC address.
      type: str
    ip:
      description: The address of the device's row.
      type: str
    line:
      description: Line of the row in the table.
      type: int
    outcome:
      description:
        - C(saved) (saved now), C(unchanged) (saved before with the same configuration),
          C(failed), C(not-applied) (not found or does not fit, nothing sent); in check mode
          C(would-apply) instead of C(saved).
      type: str
    changed:
      description: Whether the device was (or in check mode would be) saved.
      type: bool
    message:
      description: kvrctl's message for the device.
      type: str
    verdict:
      description: In check mode, kvrctl's verdict (C(new), C(changed), C(unchanged), C(not-applied)).
      type: str
    changes:
      description: In check mode, what would change (address, host name, ports).
      type: list
      elements: str
    commands:
      description: In check mode, the command lines the device would get (the network key masked).
      type: list
      elements: str
summary:
  description: Number of devices per outcome.
  returned: always
  type: dict
  sample: {"saved": 3, "unchanged": 17}
results:
  description: Path of the results file on the managed host.
  returned: always
  type: str
'''

import json

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kvr.devices.plugins.module_utils import kvrctl as kc


def argument_spec():
    spec = dict(
        profile=dict(type='path'),
        profile_src=dict(type='path'),
        profile_content=dict(type='raw'),
        devices=dict(type='path'),
        devices_src=dict(type='path'),
        devices_content=dict(type='raw'),
        results=dict(type='path'),
        password=dict(type='str', no_log=True),
        web_password=dict(type='str', no_log=True),
        jobs=dict(type='int', default=8),
    )
    spec.update(kc.QLNX_ARGUMENT_SPEC)
    return spec


def inputs(module, tmp):
    """Paths of the profile, the table and the results file on this host."""
    p = module.params
    if p['profile_src'] or p['devices_src']:
        module.fail_json(msg='profile_src and devices_src are read by the action plugin kvr.devices.apply '
                             'on the controller; call the module by its full name kvr.devices.apply')
    if p['profile']:
        profile = p['profile']
    else:
        content = p['profile_content']
        text = content if isinstance(content, str) else json.dumps(content, indent=2)
        profile = tmp.write('profile.json', text)
    if p['devices']:
        devices = p['devices']
        results = p['results'] or devices + '.results.jsonl'
    else:
        content = p['devices_content']
        try:
            table = content if isinstance(content, str) else kc.devices_csv(content)
        except ValueError as e:
            module.fail_json(msg=str(e))
        devices = tmp.write('devices.csv', table)
        results = p['results']
        if not results:
            module.fail_json(msg='results is required when the device table is not a file on the managed host: '
                                 'it records what was saved, so that a repeated run changes nothing')
    return profile, devices, results


def password_input(module):
    """The options and the standard input that hand the passwords to
    kvrctl: the QLNX password on the first line, the web password on the
    next (never on the command line)."""
    p = module.params
    args, lines = [], []
    for name, option in (('password', '--password-stdin'), ('web_password', '--web-password-stdin')):
        value = p[name]
        if value is None:
            continue
        if '\n' in value or '\r' in value or '\0' in value:
            module.fail_json(msg='%s must be one line of text' % name)
        args.append(option)
        lines.append(value)
    return args, ('\n'.join(lines) + '\n') if lines else None


def run_plan(module, ctl, fleet_args):
    rc, out, err = ctl.run(['plan', '--json'] + fleet_args)
    if rc == 2 or not out.strip():
        module.fail_json(msg='kvrctl plan refused the input: %s' % err.strip(), rc=rc, stderr=err)
    try:
        plan = kc.parse_plan(out)
    except kc.KvrctlOutputError as e:
        module.fail_json(msg=str(e), rc=rc, stderr=err)
    return kc.plan_outcomes(plan), err


def main():
    module = AnsibleModule(
        argument_spec=argument_spec(),
        mutually_exclusive=[('profile', 'profile_src', 'profile_content'),
                            ('devices', 'devices_src', 'devices_content')],
        required_one_of=[('profile', 'profile_src', 'profile_content'),
                         ('devices', 'devices_src', 'devices_content')],
        supports_check_mode=True,
    )
    p = module.params
    if p['jobs'] < 1:
        module.fail_json(msg='jobs must be at least 1')
    ctl = kc.Kvrctl(module)
    with kc.PrivateDir() as tmp:
        profile, devices, results = inputs(module, tmp)
        fleet_args = ['--profile', profile, '--devices', devices, '--results', results] + ctl.search_args()
        result = dict(changed=False, results=results)

        if module.check_mode:
            outcomes, err = run_plan(module, ctl, fleet_args)
        else:
            planned = None
            if module._diff:
                planned, _ = run_plan(module, ctl, fleet_args)
            args, stdin = password_input(module)
            rc, out, err = ctl.run(['apply', '--json', '--jobs', str(p['jobs'])] + fleet_args + args, data=stdin)
            result['rc'] = rc
            if rc == 2 and not out.strip():
                module.fail_json(msg='kvrctl apply refused the input: %s' % err.strip(), rc=rc, stderr=err)
            try:
                outcomes, done = kc.parse_apply_events(out)
            except kc.KvrctlOutputError as e:
                module.fail_json(msg=str(e), rc=rc, stderr=err)
            if done is None:
                result.update(devices=outcomes, changed=any(o['changed'] for o in outcomes))
                module.fail_json(msg='kvrctl apply stopped before the end (exit code %d): %s' % (rc, err.strip()),
                                 stderr=err, **result)
            if planned is not None:
                saved = set(o['mac'] for o in outcomes if o['outcome'] == kc.SAVED)
                result['diff'] = kc.plan_diff([o for o in planned if o['mac'] in saved])

    result['devices'] = outcomes
    result['summary'] = kc.summary(outcomes)
    result['changed'] = any(o['changed'] for o in outcomes)
    if module.check_mode and module._diff:
        result['diff'] = kc.plan_diff(outcomes)
    message = kc.failure_message(outcomes)
    if message:
        module.fail_json(msg=message, stderr=err, **result)
    if not module.check_mode and result.get('rc'):
        module.fail_json(msg='kvrctl apply ended with exit code %d: %s' % (result['rc'], err.strip()),
                         stderr=err, **result)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
