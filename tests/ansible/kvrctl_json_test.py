#!/usr/bin/python3
"""The reading of kvrctl's JSON in the collection kvr.devices (module_utils
kvrctl.py), without Ansible: the shapes kvrctl prints, hostile or broken
output, device tables made from inline rows, and the outcomes of check and
apply runs."""

import csv
import importlib.util
import io
import json
import os
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PATH = os.path.join(HERE, '..', '..', 'integrations', 'ansible', 'plugins', 'module_utils', 'kvrctl.py')
spec = importlib.util.spec_from_file_location('kvrctl_utils', PATH)
kc = importlib.util.module_from_spec(spec)
spec.loader.exec_module(kc)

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
                with self.assertRaises(ValueError):
                    kc.devices_csv(content)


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
