#!/usr/bin/python3
"""The collection's integration targets (integrations/ansible/tests/
integration/targets) run by ansible-playbook -vvv against kvrsim's devices
on loopback, the managed host being this one (connection local), in a
network and mount namespace of the run's own. Beside what the targets check
themselves, this reads what the run showed: ansible-playbook's -vvv output
and the syslog messages of the modules ("Invoked with ..."), caught on a
/dev/log of the namespace's own. Neither may hold a password of the table
or of the options (a Vault-encrypted table, inline rows), while the devices
of the result keep their MACs and addresses. No temporary folder may be
left behind.

    targets_test.py --kvrctl PATH --kvrsim PATH

Needs root (namespaces) and ansible-core; without them it exits 77
(skipped) with the reason.
"""

import argparse
import glob
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sitelab  # noqa: E402

PLAYBOOK = os.path.join(sitelab.HERE, 'playbooks', 'targets.yml')
TOOLS = ['unshare', 'mount', 'ip', 'ansible-playbook', 'ansible-galaxy', 'ansible-vault']
INNER = 'KVR_TARGETS_IN_NAMESPACE'
# The devices' passwords, also in every row of the table: they must show
# nowhere.
QLNX_SECRET = 'QlnxSecret-1'
WEB_SECRET = 'WebSecret-1'
VAULT_PASSWORD = 'vault-of-the-test'
DEVICES = [{'mac': '00:20:4A:27:0%d:0%d' % (7, n), 'old_ip': '127.0.0.%d' % (40 + n), 'ip': '127.0.2.%d' % (40 + n),
            'hostname': 'target-%d' % n} for n in (1, 2, 3)]
# The device nodes a run needs in its own /dev.
DEV_NODES = ['null', 'zero', 'full', 'random', 'urandom', 'tty']


def missing_tools():
    if os.geteuid() != 0:
        return 'needs root (network and mount namespaces)'
    missing = [t for t in TOOLS if shutil.which(t) is None]
    if missing:
        return 'missing: ' + ', '.join(missing)
    probe = subprocess.run(['unshare', '-n', '-m', 'true'], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           text=True)
    if probe.returncode != 0:
        return 'unshare -n -m does not work here: ' + probe.stderr.strip()
    return None


def check(args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)


def own_dev(folder):
    """Puts a /dev of its own over /dev (in this mount namespace only): the
    device nodes of the real one, and a socket at /dev/log that receives
    what programs send to syslog. The socket."""
    os.makedirs(folder)
    for name in DEV_NODES:
        open(os.path.join(folder, name), 'w').close()
        check(['mount', '--bind', '/dev/' + name, os.path.join(folder, name)])
    for name in ('pts', 'shm'):
        os.makedirs(os.path.join(folder, name))
        check(['mount', '--rbind', '/dev/' + name, os.path.join(folder, name)])
    os.symlink('/proc/self/fd', os.path.join(folder, 'fd'))
    for n, name in enumerate(('stdin', 'stdout', 'stderr')):
        os.symlink('/proc/self/fd/%d' % n, os.path.join(folder, name))
    log = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    log.bind(os.path.join(folder, 'log'))
    os.chmod(os.path.join(folder, 'log'), 0o666)
    check(['mount', '--bind', folder, '/dev'])
    return log


class SyslogReader(threading.Thread):
    """Reads the syslog socket as messages come (a full socket would block
    the programs that log) until stop(), which returns every message."""

    def __init__(self, sock):
        super().__init__(daemon=True)
        self.sock = sock
        self.sock.settimeout(0.1)
        self.messages = []
        self.stopping = threading.Event()

    def run(self):
        while True:
            try:
                self.messages.append(self.sock.recv(65536).decode('utf-8', 'replace'))
            except socket.timeout:
                # Nothing waiting: everything sent before stop() was read.
                if self.stopping.is_set():
                    return

    def stop(self):
        self.stopping.set()
        self.join()
        self.sock.close()
        return self.messages


class Targets(unittest.TestCase):
    options = None

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix='kvr-ansible-targets-')
        cls.kvrsim = None
        cls.log = None
        cls.syslog = None
        tmp_before = set(glob.glob('/tmp/kvr-devices-*'))
        try:
            cls.syslog = SyslogReader(own_dev(os.path.join(cls.work, 'dev')))
            cls.syslog.start()
            sim = os.path.join(cls.work, 'sim')
            os.makedirs(sim)
            cls.kvrsim, cls.log = sitelab.start_kvrsim(
                cls.options.kvrsim, sim,
                [sitelab.sim_device(d['mac'], d['old_ip'], qlnx_password=QLNX_SECRET, web_password=WEB_SECRET)
                 for d in DEVICES], sitelab.SiteLab.TIMING)
            cls.sim = sim
            cls.run_targets()
        except BaseException:
            cls.tearDownClass()
            raise
        finally:
            cls.syslog_messages = cls.syslog.stop() if cls.syslog else []
        cls.new_tmp = set(glob.glob('/tmp/kvr-devices-*')) - tmp_before

    @classmethod
    def tearDownClass(cls):
        if cls.kvrsim:
            cls.kvrsim.terminate()
            cls.kvrsim.wait()
            cls.kvrsim.stdout.close()
            cls.kvrsim = None
        if cls.log:
            cls.log.close()
            cls.log = None
        if not os.environ.get('KVR_KEEP_TARGETS'):
            shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def run_targets(cls):
        env = cls.env = sitelab.ansible_env(cls.work, {'ANSIBLE_STDOUT_CALLBACK': 'default'})
        sitelab.install_collection(cls.work, env)
        controller = os.path.join(cls.work, 'controller')
        managed = os.path.join(cls.work, 'managed')
        cls.remote_tmp = os.path.join(cls.work, 'remote-tmp')
        for folder in (controller, managed, cls.remote_tmp):
            os.makedirs(folder)
        password_file = os.path.join(controller, 'vault-password')
        with open(password_file, 'w') as f:
            f.write(VAULT_PASSWORD + '\n')
        table = os.path.join(controller, 'site.csv')
        with open(table, 'w') as f:
            f.write('mac,ip,hostname,password,web_password\n')
            f.writelines('%s,%s,%s,%s,%s\n' % (d['mac'], d['ip'], d['hostname'], QLNX_SECRET, WEB_SECRET)
                         for d in DEVICES)
        check(['ansible-vault', 'encrypt', '--vault-password-file', password_file, table])
        variables = {
            'kvr_kvrctl': os.path.abspath(cls.options.kvrctl), 'kvr_config': os.path.join(cls.sim, 'kvrctl.conf'),
            'kvr_target_devices': [{k: d[k] for k in ('mac', 'ip', 'hostname')} for d in DEVICES],
            'kvr_work': managed, 'kvr_password': QLNX_SECRET, 'kvr_web_password': WEB_SECRET,
            'kvr_vault_table': table,
        }
        with open(os.path.join(controller, 'vars.json'), 'w') as f:
            json.dump(variables, f)
        with open(os.path.join(controller, 'inventory'), 'w') as f:
            f.write('localhost ansible_connection=local ansible_python_interpreter=/usr/bin/python3 '
                    'ansible_remote_tmp=%s\n' % cls.remote_tmp)
        p = subprocess.run(['ansible-playbook', '-vvv', '-i', os.path.join(controller, 'inventory'), PLAYBOOK,
                            '-e', '@' + os.path.join(controller, 'vars.json'), '--vault-password-file', password_file],
                           env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           text=True, timeout=900)
        cls.rc, cls.output = p.returncode, p.stdout
        # Kept with the run's files (KVR_KEEP_TARGETS=1 keeps them).
        with open(os.path.join(cls.work, 'ansible-playbook.log'), 'w') as f:
            f.write(p.stdout)

    def test_targets_pass(self):
        self.assertEqual(self.rc, 0, self.output[-6000:])
        self.assertIn('failed=0', self.output)
        for d in DEVICES:
            state = sitelab.device_state(self.sim, d['mac'])
            self.assertEqual(state['network']['ip'], d['ip'], d['mac'])

    def test_no_secret_in_the_verbose_output_or_syslog(self):
        for secret in (QLNX_SECRET, WEB_SECRET, VAULT_PASSWORD):
            with self.subTest(secret):
                at = self.output.find(secret)
                self.assertEqual(at, -1, 'in the -vvv output: ...%s' % self.output[max(0, at - 1500):at + 100])
                self.assertEqual([m for m in self.syslog_messages if secret in m], [])
        # What was searched holds what is looked for: the module arguments
        # at -vvv, the modules' syslog lines.
        self.assertTrue('"devices_content": "VALUE_SPECIFIED_IN_NO_LOG_PARAMETER"' in self.output,
                        'no module arguments of kvr.devices.apply in the -vvv output')
        invoked = [m for m in self.syslog_messages if 'Invoked with' in m and 'devices_content=' in m]
        self.assertTrue(invoked, 'no "Invoked with" of kvr.devices.apply on syslog: %s' % self.syslog_messages[:5])
        self.assertTrue(all('devices_content=NOT_LOGGING_PARAMETER' in m for m in invoked), invoked)
        # The devices of the results are not masked.
        for d in DEVICES:
            for text in ('"mac": "%s"' % d['mac'], '"ip": "%s"' % d['ip']):
                self.assertTrue(text in self.output, text + ' is not in the -vvv output')

    def test_documentation_renders_on_this_ansible_core(self):
        # Markup this ansible-core does not know is printed as it is; every
        # module has the shared options of the doc fragment, and every
        # return value a sample.
        shared = ['kvrctl', 'config', 'interface', 'port', 'local_port']
        for module, own in (('apply', ['devices_content', 'devices_results', 'current_ip']),
                            ('discover', ['fail_when_none', 'kvr_devices', 'dhcp']),
                            ('doctor', ['fail_when_not_clear', 'kvr_doctor', 'qlnx_port'])):
            with self.subTest(module):
                p = subprocess.run(['ansible-doc', 'kvr.devices.' + module], env=self.env, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertEqual(p.stderr, '')
                for name in shared + own:
                    self.assertRegex(p.stdout, r'(?m)^\s*[-=]?\s*%s\b' % name)
                for markup in ('O(', 'RV(', 'V(', 'E(', 'P(', 'L('):
                    self.assertNotIn(markup, p.stdout)
                # ansible-doc -j: the documented return values.
                j = subprocess.run(['ansible-doc', '-j', 'kvr.devices.' + module], env=self.env,
                                   stdout=subprocess.PIPE, text=True)
                returned = json.loads(j.stdout)['kvr.devices.' + module]['return']
                self.assertEqual(self.without_sample(returned), [])

    @classmethod
    def without_sample(cls, returned, prefix=''):
        """The documented return values (and those they contain) that have
        no sample."""
        missing = []
        for name, value in returned.items():
            if value.get('type') != 'complex' and 'sample' not in value:
                missing.append(prefix + name)
            missing += cls.without_sample(value.get('contains') or {}, prefix + name + '.')
        return missing

    def test_no_temporary_folder_left(self):
        self.assertEqual(sitelab.wait_for_processes(self.remote_tmp), [])
        self.assertEqual(os.listdir(self.remote_tmp), [])
        self.assertEqual(self.new_tmp, set())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--kvrctl', required=True)
    parser.add_argument('--kvrsim', required=True)
    options, rest = parser.parse_known_args()
    if os.environ.get(INNER) != '1':
        reason = missing_tools()
        if reason:
            print('SKIPPED: the integration targets cannot run here: %s' % reason)
            return sitelab.SKIP
        # Again in a network and a mount namespace of its own, with only
        # loopback up.
        env = dict(os.environ, **{INNER: '1'})
        return subprocess.run(['unshare', '-n', '-m', '--propagation', 'private', sys.executable,
                               os.path.abspath(__file__)] + sys.argv[1:], env=env).returncode
    check(['ip', 'link', 'set', 'lo', 'up'])
    Targets.options = options
    program = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == '__main__':
    sys.exit(main())
