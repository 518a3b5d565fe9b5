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
  - The profile and the table can be files on the managed host (I(profile), I(devices)),
    files on the controller that are copied over (I(profile_src), I(devices_src)), or inline
    (I(profile_content), I(devices_content)). Whatever comes from the controller reaches the
    module as one text, which is never logged, and is written to the module's own temporary
    folder on the managed host, which Ansible removes when the task ends, also when the module
    is killed.
  - Long runs can be started with C(async) and followed with M(ansible.builtin.async_status).
author:
  - KVR Systems (@kvr-systems)
requirements:
  - kvrctl (package kvrwiz) on the managed host
extends_documentation_fragment:
  - kvr.devices.connection
attributes:
  action:
    description: An action plugin of the same name runs on the controller first.
    support: full
    details:
      - It reads I(profile_src) and I(devices_src) on the controller (decrypting Vault files) and
        turns inline structures into text.
  async:
    description: The task can run in the background with C(async) and C(poll).
    support: full
  check_mode:
    description: In check mode nothing is sent to a device but the discovery request; the result
      says per device what would change.
    support: full
  diff_mode:
    description: With C(--diff) every device that changes (or would change) shows its changes, its
      report and its command lines.
    support: full
  platform:
    description: The managed hosts it runs on.
    support: full
    platforms: posix
options:
  profile:
    description: Path of the profile (JSON) on the managed host.
    type: path
  profile_src:
    description:
      - Path of the profile on the controller, searched like the C(src) of M(ansible.builtin.copy)
        (in C(files/) too). A Vault-encrypted file is decrypted; its text is sent to the managed
        host.
    type: path
  profile_content:
    description:
      - The profile itself, as a mapping (the JSON structure written in YAML) or as JSON text.
      - Never logged, nor shown in the task's arguments.
    type: raw
  devices:
    description: Path of the device table (CSV, UTF-8) on the managed host.
    type: path
  devices_src:
    description:
      - Path of the device table (CSV, UTF-8) on the controller, searched like I(profile_src).
        A Vault-encrypted file is decrypted; its text is sent to the managed host.
    type: path
  devices_content:
    description:
      - The device table itself, as a list of mappings (one per device; keys are the table's
        columns, C(mac) and C(ip) required) or as CSV text.
      - Never logged, nor shown in the task's arguments, since rows may hold passwords. The
        devices in the result keep their MAC and addresses.
    type: raw
  results:
    description:
      - Path of the results file (JSON Lines) on the managed host. It records every device's
        outcome and what was sent, and makes repeated runs skip the devices already saved with
        the same configuration.
      - Defaults to the table's path with C(.results.jsonl) added; required when the table is
        not a file on the managed host (I(devices_src), I(devices_content)).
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
    description: Devices in a saving step at the same time (at least 1).
    type: int
    default: 8
notes:
  - The action plugin of the same name reads I(profile_src) and I(devices_src) on the controller.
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

- name: A long run in the background, with the shared options set once
  module_defaults:
    group/kvr.devices.kvrctl:
      config: /etc/kvr/site.conf
      local_port: 2363
  block:
    - name: Start it
      kvr.devices.apply:
        profile_src: profiles/line.json
        devices_src: "tables/{{ inventory_hostname }}.csv"
        results: /var/lib/kvr/line.results.jsonl
      async: 3600
      poll: 0
      register: kvr_job

    - name: Wait for it
      ansible.builtin.async_status:
        jid: "{{ kvr_job.ansible_job_id }}"
      register: kvr_apply
      until: kvr_apply.finished
      retries: 120
      delay: 30
'''

RETURN = r'''
devices:
  description: Every device of the table with its outcome, in the order the devices finished.
  returned: always
  type: list
  elements: dict
  sample:
    - mac: "00:20:4A:27:01:01"
      ip: 198.51.100.21
      line: 2
      hostname: till-1
      outcome: saved
      changed: true
      message: Saved.
  contains:
    mac:
      description: MAC address of the row, in the form XX:XX:XX:XX:XX:XX.
      returned: always
      type: str
      sample: "00:20:4A:27:01:01"
    ip:
      description: The address of the device's row.
      returned: always
      type: str
      sample: 198.51.100.21
    line:
      description: Line of the row in the table.
      returned: always
      type: int
      sample: 2
    hostname:
      description: The host name of the device's row, when it has one.
      returned: always
      type: str
      sample: till-1
    outcome:
      description:
        - C(saved) (saved now), C(unchanged) (saved before with the same configuration),
          C(failed), C(not-applied) (not found or does not fit, nothing sent); in check mode
          C(would-apply) instead of C(saved).
      returned: always
      type: str
      sample: saved
    changed:
      description: Whether the device was (or in check mode would be) saved.
      returned: always
      type: bool
      sample: true
    message:
      description: kvrctl's message for the device, on one line.
      returned: always
      type: str
      sample: Saved.
    status:
      description: In check mode, what the search found (C(ready), C(not-found), C(unfit)).
      returned: in check mode
      type: str
      sample: ready
    verdict:
      description: In check mode, kvrctl's verdict (C(new), C(changed), C(unchanged), C(not-applied)).
      returned: in check mode
      type: str
      sample: changed
    current_ip:
      description: In check mode, the address the device answers on now.
      returned: in check mode, for a device that would change
      type: str
      sample: 198.51.100.121
    changes:
      description: In check mode, what would change (address, host name, ports).
      returned: in check mode, for a device that would change
      type: list
      elements: str
      sample: ["hostname till-1a -> till-1", "port 1: baud rate 9600 -> 19200"]
    steps:
      description: In check mode, the steps the device would go through.
      returned: in check mode, for a device that would change
      type: list
      elements: str
      sample: [ip, commands, reboot]
    url:
      description: In check mode, where the command lines would be sent.
      returned: in check mode, for a device that would change
      type: str
      sample: http://198.51.100.21/UE/ExecCmd
    report:
      description: In check mode, the report of the configuration the device would get.
      returned: in check mode, for a device that would change
      type: list
      elements: str
      sample: ["Port 1: TCP server, 19200 8E1"]
    commands:
      description: In check mode, the command lines the device would get (the network key masked).
      returned: in check mode, for a device that would change
      type: list
      elements: str
      sample: ["set config 1 baud 19200"]
summary:
  description: Number of devices per outcome.
  returned: always
  type: dict
  sample: {"saved": 3, "unchanged": 17}
devices_results:
  description: Path of the results file on the managed host.
  returned: always
  type: str
  sample: /var/lib/kvr/line.results.jsonl
rc:
  description: The exit code of C(kvrctl apply) (0 - every device saved or unchanged).
  returned: when kvrctl apply ran (not in check mode)
  type: int
  sample: 0
stderr:
  description: What kvrctl printed on its standard error.
  returned: on failure
  type: str
  sample: "kvrctl: 1 device failed"
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kvr.devices.plugins.module_utils import kvrctl as kc


def argument_spec():
    spec = dict(
        profile=dict(type='path'),
        profile_src=dict(type='path'),
        # Made into one text by the action plugin: a list or a mapping would
        # be masked element by element, MACs and addresses of the result too.
        profile_content=dict(type='raw', no_log=True),
        devices=dict(type='path'),
        devices_src=dict(type='path'),
        devices_content=dict(type='raw', no_log=True),
        results=dict(type='path'),
        password=dict(type='str', no_log=True),
        web_password=dict(type='str', no_log=True),
        jobs=dict(type='int', default=8),
    )
    spec.update(kc.QLNX_ARGUMENT_SPEC)
    return spec


def content_text(module, name):
    """The text of profile_content or devices_content, which the action
    plugin hands over as one string; it must be text kvrctl can read."""
    content = module.params[name]
    if not isinstance(content, str):
        module.fail_json(msg='%s reaches the module as text from the action plugin kvr.devices.apply; '
                             'call the module by its full name kvr.devices.apply' % name)
    try:
        return kc.checked_text(content, name)
    except kc.InputError as e:
        module.fail_json(msg=str(e))


def check_table_file(module, path):
    """A table on the managed host must be UTF-8 text, as kvrctl reads it."""
    try:
        with open(path, 'rb') as f:
            data = f.read(kc.MAX_INPUT_BYTES + 1)
    except (IOError, OSError) as e:
        module.fail_json(msg='devices %s cannot be read: %s' % (path, e.strerror or e))
    try:
        kc.utf8_text(data, 'devices %s' % path)
    except kc.InputError as e:
        module.fail_json(msg=str(e))


def inputs(module):
    """Paths of the profile, the table and the results file on this host.
    Text from the controller goes to files in the module's own temporary
    folder, which Ansible removes however the module ends."""
    p = module.params
    if p['profile_src'] or p['devices_src']:
        module.fail_json(msg='profile_src and devices_src are read by the action plugin kvr.devices.apply '
                             'on the controller; call the module by its full name kvr.devices.apply')
    if p['profile']:
        profile = p['profile']
    else:
        profile = kc.write_private(module.tmpdir, 'profile.json', content_text(module, 'profile_content'))
    if p['devices']:
        devices = p['devices']
        check_table_file(module, devices)
        results = p['results'] or devices + '.results.jsonl'
    else:
        results = p['results']
        if not results:
            module.fail_json(msg='results is required when the device table is not a file on the managed host: '
                                 'it records what was saved, so that a repeated run changes nothing')
        devices = kc.write_private(module.tmpdir, 'devices.csv', content_text(module, 'devices_content'))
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


def run_apply(module, ctl, fleet_args, result):
    """kvrctl apply; the outcomes, what it printed on standard error, and
    in diff mode the plan of the devices it saved."""
    planned = None
    if module._diff:
        planned = run_plan(module, ctl, fleet_args)[0]
    args, stdin = password_input(module)
    rc, out, err = ctl.run(['apply', '--json', '--jobs', str(module.params['jobs'])] + fleet_args + args,
                           data=stdin)
    result['rc'] = rc
    if rc == 2 and not out.strip():
        module.fail_json(msg='kvrctl apply refused the input: %s' % err.strip(), stderr=err, **result)
    try:
        outcomes, done = kc.parse_apply_events(out)
    except kc.KvrctlOutputError as e:
        module.fail_json(msg=str(e), stderr=err, **result)
    if done is None:
        result.update(devices=outcomes, changed=any(o['changed'] for o in outcomes))
        module.fail_json(msg='kvrctl apply stopped before the end (exit code %d): %s' % (rc, err.strip()),
                         stderr=err, **result)
    if planned is not None:
        saved = set(o['mac'] for o in outcomes if o['outcome'] == kc.SAVED)
        result['diff'] = kc.plan_diff([o for o in planned if o['mac'] in saved])
    return outcomes, err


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
        module.fail_json(msg='jobs must be at least 1, not %d' % p['jobs'])
    ctl = kc.Kvrctl(module)
    profile, devices, results = inputs(module)
    fleet_args = ['--profile', profile, '--devices', devices, '--results', results] + ctl.search_args()
    result = dict(changed=False, devices_results=results)

    if module.check_mode:
        outcomes, err = run_plan(module, ctl, fleet_args)
    else:
        outcomes, err = run_apply(module, ctl, fleet_args, result)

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
