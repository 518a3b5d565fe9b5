# -*- coding: utf-8 -*-
# Copyright: 2026 KVR Systems
# License: proprietary (see LICENSE)
"""module_utils kvrctl.py of kvr.devices, without a managed host: the
reading of kvrctl's JSON (the shapes kvrctl prints, hostile or broken
output), the outcomes of check and apply runs, and what the modules hand to
kvrctl: tables and profiles made from inline content, text that must be
UTF-8, ports that must be in range, files only the user can read."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import csv
import io
import json
import os
import stat
import tempfile
import unittest

from ansible_collections.kvr.devices.plugins.module_utils import kvrctl as kc

DEVICE = {'mac': '00:20:4a:00:00:01', 'ip': '198.51.100.21', 'productName': 'Zarn Hub 4', 'portCount': 4,
          'configured': True, 'misconfigured': False, 'dhcp': False, 'hostName': 'till-01',
          'interface': '198.51.100.1'}


class Discover(unittest.TestCase):
    def test_shapes_kvrctl_prints(self):
        unconfigured = dict(DEVICE, mac='00:20:4A:00:00:02', ip='0.0.0.0', configured=False, productName='')
        cases = [
            ('a list', [DEVICE, unconfigured], 2, [], None),
            ('nothing answered', {'devices': [], 'diagnosis': {'clear': False, 'problems': ['x']}}, 0, [],
             {'clear': False, 'problems': ['x']}),
            ('no conflict', [dict(DEVICE, conflict=[])], 1, [], None),
            ('two hosts answered for one MAC', [dict(DEVICE, conflict=['198.51.100.21', '198.51.100.66']), unconfigured],
             2, [{'mac': '00:20:4A:00:00:01', 'addresses': ['198.51.100.21', '198.51.100.66']}], None),
        ]
        for what, root, count, conflicts, diagnosis in cases:
            with self.subTest(what):
                found = kc.parse_discover(json.dumps(root))
                self.assertEqual(len(found['devices']), count)
                self.assertEqual(found['conflicts'], conflicts)
                self.assertEqual(found['diagnosis'], diagnosis)
        devices = kc.parse_discover(json.dumps([DEVICE, unconfigured]))['devices']
        self.assertEqual((devices[0]['mac'], devices[0]['address'], devices[0]['product'], devices[0]['ports']),
                         ('00:20:4A:00:00:01', '198.51.100.21', 'Zarn Hub 4', 4))
        # No usable address, no product reported: null, not "0.0.0.0" or "".
        self.assertEqual((devices[1]['address'], devices[1]['product']), (None, None))
        self.assertEqual(devices[0]['kvrctl'], DEVICE)

    def test_broken_output_is_an_error_not_a_crash(self):
        for text in ['', 'No devices found.\n', '{"devices": 3}', '"text"', '[1, 2]', '{"devices": [null]}']:
            with self.subTest(text):
                with self.assertRaises(kc.KvrctlOutputError):
                    kc.parse_discover(text)
        with self.assertRaises(kc.KvrctlOutputError):
            kc.parse_doctor('[]')
        with self.assertRaises(kc.KvrctlOutputError):
            kc.parse_plan('{"total": 1}')


class Tables(unittest.TestCase):
    def test_rows_become_a_table_kvrctl_reads(self):
        rows = [{'mac': '00:20:4a:00:00:01', 'ip': '198.51.100.21', 'hostname': 'till-01', 'password': 'a,"b"'},
                {'IP': '198.51.100.22', 'MAC': '00-20-4A-00-00-02', 'port1_description': 'Scale 2', 'gateway': None,
                 'dhcp': False}]
        text = kc.devices_csv(rows)
        lines = text.splitlines()
        self.assertEqual(lines[0], 'mac,ip,hostname,password,port1_description,gateway,dhcp')
        self.assertEqual(lines[1], '00:20:4a:00:00:01,198.51.100.21,till-01,"a,""b""",,,')
        self.assertEqual(lines[2], '00-20-4A-00-00-02,198.51.100.22,,,Scale 2,,false')
        parsed = list(csv.reader(io.StringIO(text)))
        self.assertEqual(parsed[1][3], 'a,"b"')

    def test_not_a_list_of_rows(self):
        for content in [{'mac': 'x'}, ['00:20:4A:00:00:01'], 3]:
            with self.subTest(content):
                with self.assertRaises(kc.InputError):
                    kc.devices_text(content)

    def test_inline_content_becomes_one_text(self):
        # The module's options are no_log: one string is masked as a whole,
        # a list would be masked element by element (MACs and addresses too).
        rows = [{'mac': '00:20:4A:00:00:01', 'ip': '198.51.100.21', 'password': 'QlnxSecret-1'}]
        profile = {'format': 'kvrwiz-profile', 'version': 1, 'ports': [{'port': 1, 'scenario': 'tcp-server'}]}
        cases = [
            ('rows', kc.devices_text, rows, 'mac,ip,password\n00:20:4A:00:00:01,198.51.100.21,QlnxSecret-1\n'),
            ('CSV text', kc.devices_text, 'mac,ip\n', 'mac,ip\n'),
            ('a mapping', kc.profile_text, profile, json.dumps(profile, indent=2)),
            ('JSON text', kc.profile_text, '{"format": "kvrwiz-profile"}', '{"format": "kvrwiz-profile"}'),
        ]
        for what, convert, content, text in cases:
            with self.subTest(what):
                self.assertEqual(convert(content), text)
        self.assertEqual(json.loads(kc.profile_text(profile)), profile)
        for content in [['a'], 3, None]:
            with self.subTest(content):
                with self.assertRaises(kc.InputError):
                    kc.profile_text(content)


class Inputs(unittest.TestCase):
    def test_text_that_is_not_utf8_is_named_with_its_place(self):
        cases = [
            ('Latin-1 on line 3', b'mac,ip,hostname\n00:20:4A:00:00:01,198.51.100.21,a\n00:20:4A:00:00:02,198.51.100.22,K\xf6ln\n',
             'byte 0xF6 at line 3, column 34'),
            ('a cut sequence at the start', b'\xc3', 'byte 0xC3 at line 1, column 1'),
            ('UTF-16', u'mac,ip\n'.encode('utf-16'), 'byte 0xFF at line 1, column 1'),
        ]
        for what, data, place in cases:
            with self.subTest(what):
                with self.assertRaises(kc.InputError) as caught:
                    kc.utf8_text(data, 'devices_src site.csv')
                message = str(caught.exception)
                self.assertIn('devices_src site.csv is not UTF-8 text', message)
                self.assertIn(place, message)
                self.assertIn('UTF-8', message.split(place)[1])
        # Text that reached Python from bytes that were not UTF-8, or that
        # UTF-8 cannot carry at all.
        text_cases = [
            ('a byte kept by surrogateescape', b'mac,ip\nK\xf6ln'.decode('utf-8', 'surrogateescape'),
             'byte 0xF6 at line 2, column 2'),
            ('a lone surrogate', u'mac,ip\n\ud800', 'character 8 is U+D800'),
        ]
        for what, text, place in text_cases:
            with self.subTest(what):
                with self.assertRaises(kc.InputError) as caught:
                    kc.checked_text(text, 'devices_content')
                self.assertIn('devices_content is not UTF-8 text: ' + place, str(caught.exception))
        self.assertEqual(kc.checked_text(u'K\u00f6ln \U0001F600', 'x'), u'K\u00f6ln \U0001F600')
        for data in [b'', u'\ufeffmac,ip,hostname\n00:20:4A:00:00:01,198.51.100.21,K\u00f6ln\n'.encode('utf-8')]:
            with self.subTest(data):
                self.assertEqual(kc.utf8_text(data, 'x'), data.decode('utf-8'))

    def test_ports_in_range(self):
        cases = [
            ({}, None),
            ({'port': 2362, 'local_port': 2363}, None),
            ({'port': 1, 'local_port': 0}, None),
            ({'port': 65535, 'local_port': 65535}, None),
            ({'port': 0}, 'port must be a UDP port from 1 to 65535, not 0'),
            ({'port': 65536}, 'port must be a UDP port from 1 to 65535, not 65536'),
            ({'port': None, 'local_port': -1}, 'local_port must be a UDP port from 0 to 65535, not -1'),
            ({'local_port': 70000}, 'local_port must be a UDP port from 0 to 65535, not 70000'),
        ]
        for params, problem in cases:
            with self.subTest(params):
                self.assertEqual(kc.port_problem(params), problem)

    def test_private_files(self):
        folder = tempfile.mkdtemp()
        try:
            path = kc.write_private(folder, 'devices.csv', u'mac,ip,hostname\n00:20:4A:00:00:01,198.51.100.21,K\u00f6ln\n')
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
            with open(path, 'rb') as f:
                self.assertIn(b'K\xc3\xb6ln', f.read())
            # Never written through a name that is there already (a link
            # another user planted, a file of an earlier run).
            os.symlink(os.path.join(folder, 'elsewhere'), os.path.join(folder, 'profile.json'))
            for name in ('devices.csv', 'profile.json'):
                with self.subTest(name):
                    with self.assertRaises(OSError):
                        kc.write_private(folder, name, u'{}')
            self.assertFalse(os.path.exists(os.path.join(folder, 'elsewhere')))
        finally:
            for name in os.listdir(folder):
                os.unlink(os.path.join(folder, name))
            os.rmdir(folder)


class Outcomes(unittest.TestCase):
    PLAN = {'total': 3, 'ready': 2, 'devices': [
        {'mac': '00:20:4A:00:00:01', 'line': 2, 'ip': '198.51.100.21', 'status': 'ready', 'problems': [],
         'steps': ['ip', 'commands', 'reboot'], 'url': 'http://198.51.100.11/UE/ExecCmd',
         'report': ['Port 1: TCP server'], 'commands': ['set config 1 baud 19200']},
        {'mac': '00:20:4A:00:00:02', 'line': 3, 'ip': '198.51.100.22', 'status': 'ready', 'problems': [],
         'steps': ['commands'], 'report': [], 'commands': ['x']},
        {'mac': '00:20:4A:00:00:03', 'line': 4, 'ip': '198.51.100.23', 'status': 'not-found',
         'problems': ['Not found on the network.']},
    ]}

    def test_check_mode(self):
        plan = json.loads(json.dumps(self.PLAN))
        plan['devices'][1]['verdict'] = 'unchanged'
        outcomes = kc.plan_outcomes(plan)
        self.assertEqual([(o['outcome'], o['changed']) for o in outcomes],
                         [('would-apply', True), ('unchanged', False), ('not-applied', False)])
        self.assertEqual(outcomes[2]['message'], 'Not found on the network.')
        self.assertIn('00:20:4A:00:00:03 not-applied: Not found on the network.', kc.failure_message(outcomes))
        diff = kc.plan_diff(outcomes)
        self.assertEqual(len(diff), 1)
        self.assertTrue(diff[0]['after_header'].startswith('00:20:4A:00:00:01'))
        self.assertIn('set config 1 baud 19200', diff[0]['after'])
        self.assertIn('http://198.51.100.11/UE/ExecCmd', diff[0]['after'])

    def test_verdicts_and_will_apply(self):
        plan = json.loads(json.dumps(self.PLAN))
        plan['devices'][0]['verdict'] = 'unchanged'
        plan['devices'][1].update(verdict='changed', verdictReason='the profile changed since the last apply',
                                  changes=['hostname till-01 -> till-02', 'ports 1-4 from the profile'])
        plan['devices'][2]['verdict'] = 'unchanged'   # skipped by apply, found or not
        for d in plan['devices']:
            d['willApply'] = d['verdict'] == 'changed'
        outcomes = kc.plan_outcomes(plan)
        self.assertEqual([o['outcome'] for o in outcomes], ['unchanged', 'would-apply', 'unchanged'])
        self.assertIsNone(kc.failure_message(outcomes))
        diff = kc.plan_diff(outcomes)[0]['after']
        self.assertIn('Why: the profile changed since the last apply', diff)
        self.assertIn('    hostname till-01 -> till-02', diff)

    def test_apply_events(self):
        events = [
            {'event': 'started', 'total': 4, 'toApply': 2},
            {'event': 'finished', 'mac': '00:20:4A:00:00:01', 'line': 2, 'ip': '198.51.100.21', 'outcome': 'skipped',
             'reason': 'saved before with the same configuration', 'changed': False},
            {'event': 'step', 'mac': '00:20:4A:00:00:02', 'step': 'Rebooting'},
            {'event': 'finished', 'mac': '00:20:4a:00:00:02', 'line': 3, 'outcome': 'saved', 'message': 'Saved.\r\n'},
            {'event': 'finished', 'mac': '00:20:4A:00:00:03', 'line': 4, 'outcome': 'failed',
             'message': 'Access denied.\r\nCheck the password.', 'changed': True},
            {'event': 'finished', 'mac': '00:20:4A:00:00:04', 'line': 5, 'outcome': 'not-applied',
             'reason': 'not-found', 'message': 'Not found on the network.'},
            {'event': 'done', 'saved': 1, 'failed': 1, 'exitCode': 1},
        ]
        outcomes, done = kc.parse_apply_events('\n'.join(json.dumps(e) for e in events) + '\n')
        self.assertEqual([(o['mac'], o['outcome'], o['changed']) for o in outcomes],
                         [('00:20:4A:00:00:01', 'unchanged', False), ('00:20:4A:00:00:02', 'saved', True),
                          ('00:20:4A:00:00:03', 'failed', True), ('00:20:4A:00:00:04', 'not-applied', False)])
        self.assertEqual(outcomes[2]['message'], 'Access denied. Check the password.')
        self.assertEqual(done['exitCode'], 1)
        message = kc.failure_message(outcomes)
        self.assertIn('2 of 4 devices not saved', message)
        # A run cut off: no "done"; a broken line is an error, not a crash.
        self.assertIsNone(kc.parse_apply_events(json.dumps(events[1]))[1])
        with self.assertRaises(kc.KvrctlOutputError):
            kc.parse_apply_events('{"event": "finished", "mac"')


if __name__ == '__main__':
    unittest.main(verbosity=2)
