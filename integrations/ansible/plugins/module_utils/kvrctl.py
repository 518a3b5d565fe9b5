# -*- coding: utf-8 -*-
# Copyright: 2026 KVR Systems
# License: proprietary (see LICENSE)
"""kvrctl for the modules of kvr.devices.

Everything the modules learn from kvrctl comes through this file: the
command lines it is run with, and the reading of its JSON output
(``discover --json``, ``doctor --json``, ``plan --json``, ``apply --json``). The modules never read text meant for
people. The functions that read output need no Ansible, so they can be
tested on their own.
"""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import csv
import io
import json
import os
import re

# Outcomes of one device in the modules' results.
SAVED = 'saved'
FAILED = 'failed'
NOT_APPLIED = 'not-applied'
UNCHANGED = 'unchanged'
WOULD_APPLY = 'would-apply'

CHANGING_OUTCOMES = (SAVED, WOULD_APPLY)
FAILING_OUTCOMES = (FAILED, NOT_APPLIED)

_MAC_RE = re.compile(r'^[0-9A-Fa-f]{2}([:-])[0-9A-Fa-f]{2}(\1[0-9A-Fa-f]{2}){4}$')


class KvrctlOutputError(Exception):
    """kvrctl printed something that is not the JSON it promises."""


def load_json(text, what):
    try:
        return json.loads(text)
    except ValueError as e:
        raise KvrctlOutputError('%s did not print JSON: %s' % (what, e))


def normalise_mac(text):
    """XX:XX:XX:XX:XX:XX in capitals, as kvrctl writes MAC addresses; the
    text itself (stripped) when it is not a MAC address."""
    text = (text or '').strip()
    if not _MAC_RE.match(text):
        return text
    return text.replace('-', ':').upper()


# ---------------------------------------------------------------------------
# discover, doctor

def device_facts(raw):
    """One device of ``kvrctl discover --json`` as the discover module
    returns it: the names the playbooks use, beside kvrctl's own."""
    if not isinstance(raw, dict):
        raise KvrctlOutputError('kvrctl discover printed a device that is not an object')
    configured = bool(raw.get('configured', False))
    facts = {
        'mac': normalise_mac(raw.get('mac', '')),
        'address': raw.get('ip') if configured else None,
        'product': raw.get('productName') or None,
        'ports': raw.get('portCount'),
        'configured': configured,
        'misconfigured': bool(raw.get('misconfigured', False)),
        'dhcp': bool(raw.get('dhcp', False)),
        'hostname': raw.get('hostName', ''),
        'interface': raw.get('interface'),
        'conflicts': _device_conflicts(raw),
        'kvrctl': raw,
    }
    return facts


def _device_conflicts(raw):
    """The addresses that answered for the device's MAC when more than one
    host did (kvrctl's "conflict"); empty otherwise."""
    value = raw.get('conflict')
    if not value:
        return []
    return [str(a) for a in value] if isinstance(value, list) else [str(value)]


def parse_discover(text):
    """``kvrctl discover --json``: a list of devices, or an object with
    ``devices`` and ``diagnosis`` when nothing answered. A device's
    ``conflict`` lists the addresses of every host that answered for its
    MAC; those devices are listed again in ``conflicts``."""
    root = load_json(text, 'kvrctl discover')
    diagnosis = None
    if isinstance(root, list):
        raw_devices = root
    elif isinstance(root, dict):
        raw_devices = root.get('devices', [])
        diagnosis = root.get('diagnosis')
    else:
        raise KvrctlOutputError('kvrctl discover printed neither a list nor an object')
    if not isinstance(raw_devices, list):
        raise KvrctlOutputError('kvrctl discover printed "devices" that is not a list')
    devices = [device_facts(d) for d in raw_devices]
    conflicts = [{'mac': d['mac'], 'addresses': d['conflicts']} for d in devices if d['conflicts']]
    return {'devices': devices, 'conflicts': conflicts, 'diagnosis': diagnosis}


def parse_doctor(text):
    """``kvrctl doctor --json``: the network diagnosis."""
    root = load_json(text, 'kvrctl doctor')
    if not isinstance(root, dict):
        raise KvrctlOutputError('kvrctl doctor printed no object')
    return root


# ---------------------------------------------------------------------------
# device tables and profiles

# The largest profile or table kvrctl reads.
MAX_INPUT_BYTES = 1024 * 1024


class InputError(ValueError):
    """A profile or a device table that cannot be handed to kvrctl."""


def utf8_text(data, what):
    """The text of `data` (bytes), which must be UTF-8; InputError naming
    `what` and where the first other byte is, otherwise. A byte order mark
    is kept: kvrctl reads past it."""
    try:
        return data.decode('utf-8')
    except UnicodeDecodeError as e:
        line = data.count(b'\n', 0, e.start) + 1
        column = e.start - (data.rfind(b'\n', 0, e.start) + 1) + 1
        raise InputError('%s is not UTF-8 text: byte 0x%02X at line %d, column %d. Save it as UTF-8 '
                         '(a spreadsheet: "Text CSV" with the character set "Unicode (UTF-8)")'
                         % (what, bytearray(data[e.start:e.start + 1])[0], line, column))


def checked_text(text, what):
    """`text` (a str) when it is Unicode text that UTF-8 can carry;
    InputError otherwise. Bytes that were not UTF-8 come as surrogates
    (Python's surrogateescape) and are named as utf8_text names them."""
    try:
        data = text.encode('utf-8', 'surrogateescape')
    except UnicodeEncodeError as e:
        raise InputError('%s is not UTF-8 text: character %d is U+%04X, which UTF-8 cannot carry'
                         % (what, e.start + 1, ord(text[e.start])))
    return utf8_text(data, what)


def profile_text(content):
    """An inline profile as the JSON text kvrctl reads: a mapping is
    written as JSON, text is taken as it is."""
    if isinstance(content, dict):
        return json.dumps(content, indent=2)
    if isinstance(content, str):
        return content
    raise InputError('profile_content must be the profile as a mapping or as JSON text')


def devices_text(content):
    """An inline device table as the CSV text kvrctl reads: a list of
    mappings becomes a table (devices_csv), text is taken as it is."""
    if isinstance(content, str):
        return content
    return devices_csv(content)


def devices_csv(rows):
    """A device table (CSV) from a list of mappings: the columns ``mac`` and
    ``ip`` first, then every other key in the order it first appears."""
    if not isinstance(rows, list) or not all(isinstance(r, dict) for r in rows):
        raise InputError('devices_content must be a list of mappings (one per device) or the CSV text')
    columns = ['mac', 'ip']
    for r in rows:
        for k in r:
            name = str(k)
            if name.lower() not in [c.lower() for c in columns]:
                columns.append(name)

    def cell(row, column):
        for k, v in row.items():
            if str(k).lower() == column.lower():
                if v is None:
                    return ''
                if isinstance(v, bool):
                    return 'true' if v else 'false'
                return str(v)
        return ''

    out = io.StringIO()
    writer = csv.writer(out, lineterminator='\n')
    writer.writerow(columns)
    for r in rows:
        writer.writerow([cell(r, c) for c in columns])
    return out.getvalue()


# ---------------------------------------------------------------------------
# plan (check mode)

def parse_plan(text):
    """``kvrctl plan --json``: per device of the table its verdict."""
    root = load_json(text, 'kvrctl plan')
    if not isinstance(root, dict) or not isinstance(root.get('devices'), list):
        raise KvrctlOutputError('kvrctl plan printed no object with "devices"')
    return root


def plan_outcomes(plan):
    """What apply would do with each device of a plan: one mapping per
    device (mac, ip, line, outcome, changed, message, and for devices that
    would change what changes and what would be sent)."""
    outcomes = []
    for d in plan['devices']:
        mac = normalise_mac(d.get('mac', ''))
        status = d.get('status', '')
        verdict = d.get('verdict')
        problems = d.get('problems') or []
        o = {'mac': mac, 'ip': d.get('ip'), 'line': d.get('line'), 'status': status,
             'hostname': d.get('hostname'), 'verdict': verdict}
        # As apply does: a device saved before with the same configuration
        # is skipped whether it answers now or not.
        will_apply = d.get('willApply', status == 'ready' and verdict != 'unchanged')
        if not will_apply and (status == 'ready' or verdict == 'unchanged'):
            o['outcome'] = UNCHANGED
            o['message'] = d.get('verdictReason') or 'saved before with the same configuration'
        elif not will_apply:
            o['outcome'] = NOT_APPLIED
            o['message'] = ' '.join(str(p) for p in problems) or status
        else:
            o['outcome'] = WOULD_APPLY
            o['message'] = d.get('verdictReason') or ''
            o['current_ip'] = d.get('currentIp')
            o['changes'] = d.get('changes') or []
            o['steps'] = d.get('steps') or []
            o['url'] = d.get('url')
            o['report'] = d.get('report') or []
            o['commands'] = d.get('commands') or []
        o['changed'] = o['outcome'] in CHANGING_OUTCOMES
        outcomes.append(o)
    return outcomes


def plan_diff(outcomes):
    """Ansible's diff of a check run: one entry per device that would
    change, the planned report and command lines as the text after."""
    diffs = []
    for o in outcomes:
        if o['outcome'] != WOULD_APPLY:
            continue
        after = []
        if o.get('message'):
            after.append('Why: %s' % o['message'])
        if o.get('changes'):
            after.append('Changes:')
            after += ['    %s' % line for line in o['changes']]
        if o.get('steps'):
            after.append('Steps: %s' % ' '.join(o['steps']))
        after.append('Report:')
        after += ['    %s' % line for line in o.get('report') or []]
        after.append('Commands to %s:' % (o.get('url') or 'the device'))
        after += ['    %s' % line for line in o.get('commands') or []]
        diffs.append({
            'before_header': '%s (line %s, %s): as it is' % (o['mac'], o.get('line'), o.get('current_ip') or o.get('ip')),
            'after_header': '%s (line %s, %s): after apply' % (o['mac'], o.get('line'), o.get('ip')),
            'before': '',
            'after': '\n'.join(after) + '\n',
        })
    return diffs


# ---------------------------------------------------------------------------
# apply

def parse_apply_events(text):
    """``kvrctl apply --json``: one event per line. Returns the outcome of
    every device that finished (in order) and the closing "done" event (None
    when the run was cut off)."""
    outcomes = []
    done = None
    for line in text.splitlines():
        line = line.strip()
        if not line:
            continue
        event = load_json(line, 'kvrctl apply')
        if not isinstance(event, dict):
            raise KvrctlOutputError('kvrctl apply printed an event that is not an object')
        name = event.get('event')
        if name == 'finished':
            outcome = event.get('outcome', FAILED)
            if outcome == 'skipped':
                outcome = UNCHANGED
            o = {'mac': normalise_mac(event.get('mac', '')), 'ip': event.get('ip'), 'line': event.get('line'),
                 'hostname': event.get('hostname'), 'outcome': outcome,
                 'message': _one_line(event.get('message') or event.get('reason') or '')}
            # A device that failed half-way may have taken some commands:
            # kvrctl says so.
            o['changed'] = bool(event.get('changed', outcome in CHANGING_OUTCOMES))
            outcomes.append(o)
        elif name == 'done':
            done = event
    return outcomes, done


def _one_line(text):
    return ' '.join(str(text).split())


def summary(outcomes):
    counts = {}
    for o in outcomes:
        counts[o['outcome']] = counts.get(o['outcome'], 0) + 1
    return counts


def failure_message(outcomes):
    failed = [o for o in outcomes if o['outcome'] in FAILING_OUTCOMES]
    if not failed:
        return None
    parts = ['%s %s: %s' % (o['mac'], o['outcome'], o.get('message') or '') for o in failed]
    return '%d of %d devices not saved: %s' % (len(failed), len(outcomes), '; '.join(parts))


# ---------------------------------------------------------------------------
# running kvrctl

# The options every module shares (doc fragment kvr.devices.connection).
QLNX_ARGUMENT_SPEC = dict(
    kvrctl=dict(type='str', default='kvrctl'),
    config=dict(type='path'),
    interface=dict(type='list', elements='str', default=[]),
    port=dict(type='int'),
    local_port=dict(type='int'),
)

# Each port option: its smallest value (0 for the local port: chosen by the
# system).
_PORT_RANGES = (('port', 1), ('local_port', 0))


def port_problem(params):
    """Why a port option is out of range, or None."""
    for name, lowest in _PORT_RANGES:
        value = params.get(name)
        if value is not None and not lowest <= value <= 65535:
            return '%s must be a UDP port from %d to 65535, not %d' % (name, lowest, value)
    return None


class Kvrctl:
    """kvrctl on the managed host, with the search options of the task."""

    def __init__(self, module):
        self.module = module
        p = module.params
        problem = port_problem(p)
        if problem:
            module.fail_json(msg=problem)
        name = p['kvrctl']
        self.path = name if os.sep in name else module.get_bin_path(name, required=True)
        self.environ = {'KVR_CONFIG': p['config']} if p.get('config') else {}

    def search_args(self):
        p = self.module.params
        args = []
        for address in p.get('interface') or []:
            args += ['--interface', address]
        if p.get('port') is not None:
            args += ['--port', str(p['port'])]
        if p.get('local_port') is not None:
            args += ['--local-port', str(p['local_port'])]
        return args

    def run(self, args, data=None):
        """(exit code, standard output, standard error)."""
        # binary_data: the input goes as it is, without a newline added.
        # Bytes that are not UTF-8 (a device's name, a table's cell that
        # kvrctl quotes) are replaced, so that the result can always be sent.
        return self.module.run_command([self.path] + args, data=data, binary_data=True, check_rc=False,
                                       environ_update=self.environ, errors='replace')


def write_private(directory, name, text):
    """Writes `text` to a new file `name` in `directory` that only this
    user can read; its path."""
    path = os.path.join(directory, name)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, 'O_NOFOLLOW', 0), 0o600)
    with os.fdopen(fd, 'w', encoding='utf-8') as f:
        f.write(text)
    return path
