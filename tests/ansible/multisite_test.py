#!/usr/bin/python3
"""The collection kvr.devices for real: ansible-playbook on a controller
namespace drives three site hosts over SSH, each with its own simulated
devices behind it, through check mode with diff, an apply, a repeat that
changes nothing, edits of a profile and of a table row that reach only the
devices they change, and a wrong password that fails its own site only.
What every simulated device received is read from its state file. Then the
collection's integration targets (integrations/ansible/tests/integration/
targets) run on one site over SSH, with pipelining.

    multisite_test.py --kvrctl build/asan/programs/kvrctl/kvrctl --kvrsim build/asan/programs/kvrsim/kvrsim

Needs root, unshare, sshd and ansible-core; without them it exits 77
(skipped) with the reason.
"""

import argparse
import copy
import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sitelab  # noqa: E402

PLAYBOOK = os.path.join(sitelab.HERE, 'playbooks', 'sites.yml')
TARGETS = os.path.join(sitelab.HERE, 'playbooks', 'targets.yml')
WRONG_PASSWORD = 'not-the-password'


def mac(site, n):
    return '00:20:4A:27:%02X:%02X' % (site, n)


def old_ip(n):
    return '127.0.0.%d' % (20 + n)


def new_ip(n):
    return '127.0.1.%d' % (20 + n)


# Site number -> device count. Device 1 of each site has a port 1
# description of its own in the table; the others take the profile's.
# Sites 1 and 2 take the profile line.json, site 3 store.json.
SITES = {1: 3, 2: 3, 3: 2}
OWN_DESCRIPTION = 'Own scale'

PROFILE = {
    'format': 'kvrwiz-profile', 'version': 1, 'product': 'Zarn Hub 4', 'portCount': 4,
    'network': {'mode': 'static', 'subnetMask': '255.0.0.0', 'domain': 'line.example'},
    'ports': [
        {'port': 1, 'scenario': 'tcp-server', 'description': 'Scale', 'baudRate': 19200, 'parity': 'even'},
        {'port': 2, 'scenario': 'tcp-client',
         'tcpClient': {'description': 'MES', 'destination': 'mes-01', 'port': 4000}},
        {'port': 3, 'scenario': 'comshade'},
        {'port': 4, 'scenario': 'telnet-server', 'dataBits': 7},
    ],
}


def table_rows(site, hostnames=None):
    rows = []
    for n in range(1, SITES[site] + 1):
        rows.append({'mac': mac(site, n), 'ip': new_ip(n),
                     'hostname': (hostnames or {}).get(n, 'till-%d-%d' % (site, n)),
                     'port1_description': OWN_DESCRIPTION if n == 1 else ''})
    return rows


def profile_name(site):
    return 'store.json' if site == 3 else 'line.json'


def write_table(path, rows):
    with open(path, 'w') as f:
        f.write('mac,ip,hostname,port1_description\n')
        for r in rows:
            f.write('%s,%s,%s,%s\n' % (r['mac'], r['ip'], r['hostname'], r['port1_description']))


class MultiSite(unittest.TestCase):
    lab = None
    options = None

    @classmethod
    def setUpClass(cls):
        work = tempfile.mkdtemp(prefix='kvr-ansible-sites-')
        sites = {}
        for site, count in SITES.items():
            sites['site%d' % site] = [sitelab.sim_device(mac(site, n), old_ip(n)) for n in range(1, count + 1)]
        cls.lab = sitelab.SiteLab(os.path.join(work, 'lab'), cls.options.kvrctl, cls.options.kvrsim, sites)
        cls.work = work
        cls.lab.start()
        # The controller's files: the profile and two of the tables
        # (site 2's rows are inline in the inventory).
        cls.files = os.path.join(work, 'controller')
        os.makedirs(cls.files)
        cls.write_profile('line.json', PROFILE)
        cls.write_profile('store.json', PROFILE)
        for site in (1, 3):
            write_table(os.path.join(cls.files, 'site%d.csv' % site), table_rows(site))

    @classmethod
    def tearDownClass(cls):
        if cls.lab:
            cls.lab.stop()
        if not os.environ.get('KVR_KEEP_SITES'):
            import shutil
            shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def write_profile(cls, name, profile):
        with open(os.path.join(cls.files, name), 'w') as f:
            json.dump(profile, f, indent=2)

    # -- helpers --------------------------------------------------------------

    def host_vars(self, passwords=None):
        passwords = passwords or {}
        out = {}
        for site in SITES:
            name = 'site%d' % site
            v = {'kvr_profile': os.path.join(self.files, profile_name(site)),
                 'kvr_password': passwords.get(name, sitelab.QLNX_PASSWORD),
                 'kvr_web_password': passwords.get(name, sitelab.WEB_PASSWORD)}
            if site == 2:
                v['kvr_rows'] = table_rows(site)
            else:
                v['kvr_table'] = os.path.join(self.files, 'site%d.csv' % site)
            out[name] = v
        return out

    def run_playbook(self, args=(), passwords=None):
        rc, report = self.lab.playbook(PLAYBOOK, list(args), self.host_vars(passwords))
        tasks = {t['task']['name']: t['hosts'] for t in report['plays'][0]['tasks']}
        return rc, tasks, report['stats']

    def commands(self):
        return {(site, n): self.lab.http_commands('site%d' % site, mac(site, n))
                for site, count in SITES.items() for n in range(1, count + 1)}

    def outcomes(self, result):
        return {d['mac']: d['outcome'] for d in result['devices']}

    def assertSiteOutcomes(self, tasks, expected):
        """expected: site -> {device number: outcome}."""
        for site, per_device in expected.items():
            result = tasks['Apply the line profile']['site%d' % site]
            want = {mac(site, n): o for n, o in per_device.items()}
            self.assertEqual(self.outcomes(result), want, result.get('msg'))

    # -- the runs, in order ------------------------------------------------------

    def test_1_module_documentation(self):
        for name, options in (('kvr.devices.apply', ['profile_src', 'devices_content', 'web_password', 'results']),
                              ('kvr.devices.discover', ['fail_when_none', 'local_port', 'interface']),
                              ('kvr.devices.doctor', ['fail_when_not_clear'])):
            p = self.lab.ansible_doc(name)
            self.assertEqual(p.returncode, 0, p.stderr)
            for option in options:
                self.assertIn(option, p.stdout, name)

    def test_2_check_mode_shows_changes_and_sends_nothing(self):
        rc, tasks, stats = self.run_playbook(['--check', '--diff'])
        self.assertEqual(rc, 0, json.dumps(stats))
        for site, count in SITES.items():
            name = 'site%d' % site
            found = tasks['Devices on the site\'s LAN'][name]['ansible_facts']['kvr_devices']
            # Each site sees its own devices only.
            self.assertEqual(sorted(d['mac'] for d in found), [mac(site, n) for n in range(1, count + 1)])
            self.assertTrue(all(d['product'] == 'Zarn Hub 4' and d['ports'] == 4 for d in found))
            self.assertIn('kvr_doctor', tasks['Site host readiness'][name]['ansible_facts'])
            result = tasks['Apply the line profile'][name]
            self.assertTrue(result['changed'])
            self.assertEqual(set(self.outcomes(result).values()), {'would-apply'})
            diff = result['diff']
            self.assertEqual(len(diff), count)
            for n in range(1, count + 1):
                text = [d['after'] for d in diff if d['after_header'].startswith(mac(site, n))]
                self.assertEqual(len(text), 1)
                self.assertIn('till-%d-%d' % (site, n), text[0])
                self.assertIn(OWN_DESCRIPTION if n == 1 else 'Scale', text[0])
        self.assertEqual(self.commands(), {k: [] for k in self.commands()}, 'check mode sent commands')

    def test_3_apply_configures_every_site(self):
        rc, tasks, stats = self.run_playbook()
        self.assertEqual(rc, 0, json.dumps(tasks['Apply the line profile'], indent=1)[-4000:])
        self.assertSiteOutcomes(tasks, {s: {n: 'saved' for n in range(1, c + 1)} for s, c in SITES.items()})
        for site in SITES:
            self.assertTrue(tasks['Apply the line profile']['site%d' % site]['changed'])
            self.assertEqual(stats['site%d' % site]['changed'], 1)
        for (site, n), lines in self.commands().items():
            text = '\n'.join(lines)
            self.assertIn('till-%d-%d' % (site, n), text)
            self.assertIn(OWN_DESCRIPTION if n == 1 else 'Scale', text)
            state = self.lab.state('site%d' % site, mac(site, n))
            self.assertEqual(state['network']['ip'], new_ip(n), (site, n))
        MultiSite.after_apply = self.commands()

    def test_4_second_apply_changes_nothing(self):
        before = self.commands()
        rc, tasks, stats = self.run_playbook()
        self.assertEqual(rc, 0, json.dumps(stats))
        self.assertSiteOutcomes(tasks, {s: {n: 'unchanged' for n in range(1, c + 1)} for s, c in SITES.items()})
        for site in SITES:
            self.assertFalse(tasks['Apply the line profile']['site%d' % site]['changed'])
            self.assertEqual(stats['site%d' % site]['changed'], 0)
        self.assertEqual(self.commands(), before)

    def test_5_edits_reach_only_the_devices_they_change(self):
        # The profile of sites 1 and 2, and one row of site 3's table.
        before = self.commands()
        edited = copy.deepcopy(PROFILE)
        edited['ports'][0]['description'] = 'Weigher'
        self.write_profile('line.json', edited)
        write_table(os.path.join(self.files, 'site3.csv'), table_rows(3, {2: 'till-3-2b'}))
        expected = {1: {1: 'would-apply', 2: 'would-apply', 3: 'would-apply'},
                    2: {1: 'would-apply', 2: 'would-apply', 3: 'would-apply'}, 3: {1: 'unchanged', 2: 'would-apply'}}
        rc, tasks, stats = self.run_playbook(['--check', '--diff'])
        self.assertEqual(rc, 0, json.dumps(stats))
        self.assertSiteOutcomes(tasks, expected)
        self.assertEqual(len(tasks['Apply the line profile']['site3']['diff']), 1)
        self.assertEqual(self.commands(), before, 'check mode sent commands')
        rc, tasks, stats = self.run_playbook()
        self.assertEqual(rc, 0, json.dumps(stats))
        self.assertSiteOutcomes(tasks, {s: {n: 'saved' if o == 'would-apply' else o for n, o in per.items()}
                                        for s, per in expected.items()})
        after = self.commands()
        new = {k: '\n'.join(after[k][len(before[k]):]) for k in after}
        for site in (1, 2):
            self.assertIn(OWN_DESCRIPTION, new[(site, 1)])
            self.assertNotIn('Weigher', new[(site, 1)])
            for n in (2, 3):
                self.assertIn('Weigher', new[(site, n)])
        self.assertEqual(new[(3, 1)], '', 'the unchanged device of site 3 got commands')
        self.assertIn('till-3-2b', new[(3, 2)])
        self.assertNotIn('Weigher', new[(3, 2)])

    def test_6_wrong_password_fails_its_site_only(self):
        edited = copy.deepcopy(PROFILE)
        edited['ports'][0]['description'] = 'Weigher'
        edited['ports'][0]['baudRate'] = 38400
        self.write_profile('line.json', edited)
        self.write_profile('store.json', edited)
        before = self.commands()
        rc, tasks, stats = self.run_playbook(passwords={'site3': WRONG_PASSWORD})
        self.assertNotEqual(rc, 0)
        self.assertEqual([stats[s]['failures'] for s in ('site1', 'site2', 'site3')], [0, 0, 1])
        self.assertSiteOutcomes(tasks, {1: {n: 'saved' for n in range(1, 4)}, 2: {n: 'saved' for n in range(1, 4)},
                                        3: {1: 'failed', 2: 'failed'}})
        failed = tasks['Apply the line profile']['site3']
        self.assertTrue(failed['failed'])
        for n in (1, 2):
            self.assertIn(mac(3, n), failed['msg'])
        after = self.commands()
        for n in (1, 2):
            self.assertEqual(after[(3, n)], before[(3, n)], 'a device of site 3 took a command with the wrong password')
        for site in (1, 2):
            for n in range(1, 4):
                self.assertIn('baud=38400', '\n'.join(after[(site, n)][len(before[(site, n)]):]))
        # With the right password the failed site catches up; the others stay as they are.
        rc, tasks, stats = self.run_playbook()
        self.assertEqual(rc, 0, json.dumps(stats))
        self.assertSiteOutcomes(tasks, {1: {n: 'unchanged' for n in range(1, 4)},
                                        2: {n: 'unchanged' for n in range(1, 4)}, 3: {1: 'saved', 2: 'saved'}})
        for n in (1, 2):
            self.assertIn('baud=38400', '\n'.join(self.commands()[(3, n)][len(after[(3, n)]):]))

    def test_7_integration_targets_over_ssh(self):
        # The targets on one site, with its devices where they are now and
        # a results file of their own; over SSH with pipelining, so the
        # temporary folder of apply is the one its action plugin makes.
        site, name = 1, 'site1'
        work = os.path.join(self.lab.site_dir(name), 'targets')
        os.makedirs(work)
        host_vars = {name: {'kvr_work': work, 'kvr_password': sitelab.QLNX_PASSWORD,
                            'kvr_web_password': sitelab.WEB_PASSWORD,
                            'kvr_target_devices': [{'mac': mac(site, n), 'ip': new_ip(n), 'hostname': 'till-%d-%d' % (site, n)}
                                            for n in range(1, SITES[site] + 1)]}}
        rc, report = self.lab.playbook(TARGETS, ['--limit', name], host_vars)
        failed = [(t['task']['name'], h, r.get('msg')) for t in report['plays'][0]['tasks']
                  for h, r in t['hosts'].items() if r.get('failed')]
        self.assertEqual(rc, 0, failed)
        self.assertEqual(report['stats'][name]['failures'], 0)
        self.assertGreater(report['stats'][name]['ok'], 20)
        remote_tmp = os.path.join(self.lab.site_dir(name), 'ansible-tmp')
        self.assertEqual(sitelab.wait_for_processes(remote_tmp), [])
        self.assertEqual(os.listdir(remote_tmp), [])

def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--kvrctl', required=True)
    parser.add_argument('--kvrsim', required=True)
    options, rest = parser.parse_known_args()
    reason = sitelab.missing_tools()
    if reason:
        print('SKIPPED: the multi-site Ansible test cannot run here: %s' % reason)
        return sitelab.SKIP
    MultiSite.options = options
    program = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2, failfast=True)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == '__main__':
    sys.exit(main())
