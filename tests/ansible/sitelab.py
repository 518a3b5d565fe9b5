"""Sites on the virtual LAN for the Ansible collection's tests and benchmark.

Each site host is a network namespace with an sshd on a documentation
address (198.51.100.11, .12, ...) and its own kvrsim on the namespace's
loopback: the site's LAN, seen by no other site. The controller is one more
namespace (198.51.100.1); a bridge in a "switch" namespace joins them. The
veth pairs are made inside the namespaces, so nothing is linked to a real
interface, and nothing here sends a packet out of one. Everything started
here is ended by stop(), also when start() fails half-way.

    lab = SiteLab(work_dir, kvrctl, kvrsim, sites={'site1': [device, ...], ...})
    lab.start()
    rc, report = lab.playbook('site.yml', ['--check', '--diff'])
    lab.stop()
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
COLLECTION_DIR = os.path.join(SOURCE_DIR, 'integrations', 'ansible')
TARGETS_DIR = os.path.join(COLLECTION_DIR, 'tests', 'integration', 'targets')

CONTROLLER_ADDRESS = '198.51.100.1'
QLNX_PORT = 23727
HTTP_PORT = 18727
# The passwords of the sites' simulated devices (not the factory ones, so
# that a run shows they were passed on).
QLNX_PASSWORD = 'site-qlnx-7'
WEB_PASSWORD = 'site-web-7'
SKIP = 77

SSHD = '/usr/sbin/sshd'
TOOLS = ['unshare', 'nsenter', 'ip', 'ssh', 'ssh-keygen', 'ansible-playbook', 'ansible-galaxy', 'ansible-doc']


def site_address(index):
    return '198.51.100.%d' % (11 + index)


def missing_tools():
    """Why the lab cannot run here, or None."""
    if os.geteuid() != 0:
        return 'needs root (network namespaces, sshd)'
    missing = [t for t in TOOLS if shutil.which(t) is None]
    if not os.access(SSHD, os.X_OK):
        missing.append(SSHD + ' (openssh-server)')
    if not os.access('/usr/bin/python3', os.X_OK):
        missing.append('/usr/bin/python3')
    if missing:
        return 'missing: ' + ', '.join(missing)
    probe = subprocess.run(['unshare', '-n', 'true'], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           text=True)
    if probe.returncode != 0:
        return 'unshare -n does not work here: ' + probe.stderr.strip()
    return None


class LabError(Exception):
    pass


def _run(args, **kw):
    p = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)
    if p.returncode != 0:
        raise LabError('%s failed (%d): %s' % (' '.join(args), p.returncode, p.stderr.strip()))
    return p.stdout


def start_kvrsim(kvrsim, folder, devices, timing, prefix=()):
    """kvrsim with `devices` (kvrsim device mappings) on the loopback of the
    namespace `prefix` enters (nsenter ...), its state in folder/state, and
    the settings file folder/kvrctl.conf that points kvrctl at it. The
    process and its log file, for the caller to end and close."""
    with open(os.path.join(folder, 'devices.json'), 'w') as f:
        json.dump({'devices': devices}, f)
    log = open(os.path.join(folder, 'kvrsim.log'), 'w')
    p = subprocess.Popen(list(prefix) + [
        kvrsim, '--devices', os.path.join(folder, 'devices.json'), '--qlnx-port', str(QLNX_PORT),
        '--http-port', str(HTTP_PORT), '--state-dir', os.path.join(folder, 'state')],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=log, text=True)
    line = p.stdout.readline()
    if line.strip() != 'ready':
        p.kill()
        p.wait()
        log.close()
        raise LabError('kvrsim did not start in %s: %s' % (folder, line))
    # Nothing more is read; what it prints at the end goes to a file.
    with open(os.path.join(folder, 'kvrctl.conf'), 'w') as f:
        f.write('[qlnx]\ninterfaces = 127.0.0.1\nport = %d\n[web]\nport = %d\n[timing]\n' % (QLNX_PORT, HTTP_PORT))
        f.writelines('%s = %s\n' % item for item in sorted(timing.items()))
    return p, log


def device_state(folder, mac):
    """What kvrsim keeps of a device (its state file in folder/state), or
    None."""
    path = os.path.join(folder, 'state', mac.replace(':', '-') + '.json')
    try:
        with open(path) as f:
            return json.load(f)
    except (IOError, ValueError):
        return None


def ansible_env(work, settings):
    """The environment of an Ansible run with settings of its own only (none
    of the user's or the system's) and the collection installed in
    work/collections, plus `settings`."""
    env = dict(os.environ)
    for name in list(env):
        if name.startswith('ANSIBLE_') or name.lower().endswith('_proxy'):
            del env[name]
    home = os.path.join(work, 'ansible')
    os.makedirs(home, exist_ok=True)
    open(os.path.join(home, 'ansible.cfg'), 'w').close()
    env.update({
        'ANSIBLE_HOME': home,
        'ANSIBLE_LOCAL_TEMP': os.path.join(home, 'tmp'),
        'ANSIBLE_COLLECTIONS_PATH': os.path.join(work, 'collections'),
        'ANSIBLE_COLLECTIONS_SCAN_SYS_PATH': 'False',
        'ANSIBLE_CONFIG': os.path.join(home, 'ansible.cfg'),
        'ANSIBLE_NOCOLOR': '1',
        'ANSIBLE_RETRY_FILES_ENABLED': 'False',
        'ANSIBLE_PYTHON_INTERPRETER': '/usr/bin/python3',
        # The collection's integration targets, as roles.
        'ANSIBLE_ROLES_PATH': TARGETS_DIR,
    })
    env.update(settings)
    return env


def install_collection(work, env):
    """Builds the collection and installs it in work/collections as a user
    would."""
    out = os.path.join(work, 'galaxy')
    os.makedirs(out, exist_ok=True)
    _run(['ansible-galaxy', 'collection', 'build', COLLECTION_DIR, '--output-path', out, '--force'], env=env)
    tarball = [f for f in os.listdir(out) if f.endswith('.tar.gz')][0]
    _run(['ansible-galaxy', 'collection', 'install', '--force', '-p', os.path.join(work, 'collections'),
          os.path.join(out, tarball)], env=env)


def processes_running(path):
    """The processes whose command line names something under `path`."""
    found = []
    for entry in os.listdir('/proc'):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open('/proc/%s/cmdline' % entry, 'rb') as f:
                if path.encode() in f.read():
                    found.append(int(entry))
        except OSError:
            pass
    return found


def wait_for_processes(path, limit_s=120):
    """Waits until no process runs from under `path` any more (Ansible's
    async watcher removes the job's temporary folder when it ends, which is
    up to 5 s after the module); the processes still there after
    `limit_s`."""
    deadline = time.monotonic() + limit_s
    while True:
        left = processes_running(path)
        if not left or time.monotonic() > deadline:
            return left
        time.sleep(0.2)


def sim_device(mac, ip, **extra):
    """A 4-port simulated device as the tests use it."""
    d = {'mac': mac, 'product': 'Zarn Hub 4', 'ports': 4, 'level': 'network', 'ip': ip,
         'mask': '255.0.0.0', 'reboot_delay_ms': 300, 'qlnx_password': QLNX_PASSWORD, 'web_password': WEB_PASSWORD}
    d.update(extra)
    return d


class SiteLab:
    # kvrctl's protocol timings on the sites: short, for tests.
    TIMING = {'silence_ms': 300, 'reply_wait_ms': 3000, 'pause_ms': 100, 'pass_limit_ms': 5000,
              'http_connect_timeout_ms': 3000, 'http_transfer_timeout_ms': 5000, 'wait_for_device_s': 10}

    def __init__(self, work_dir, kvrctl, kvrsim, sites, log=sys.stderr, timing=None):
        self.work = os.path.abspath(work_dir)
        self.kvrctl = os.path.abspath(kvrctl)
        self.kvrsim = os.path.abspath(kvrsim)
        self.sites = dict(sites)              # name -> list of kvrsim device mappings
        self.names = list(self.sites)
        self.log = log
        self.holders = {}                     # namespace name -> holder process
        self.procs = []                       # (what, process) started in the namespaces
        self.logs = []                        # their log files
        self.env = None
        self.timing = dict(self.TIMING, **(timing or {}))
        self.key = os.path.join(self.work, 'ssh', 'id_ed25519')

    # -- namespaces --------------------------------------------------------

    def _run(self, args, **kw):
        return _run(args, **kw)

    def ns_args(self, ns):
        return ['nsenter', '--net=/proc/%d/ns/net' % self.holders[ns].pid, '--']

    def in_ns(self, ns, *args):
        return self._run(self.ns_args(ns) + list(args))

    def _make_namespace(self, name):
        # A sleeping process holds each namespace; stop() ends it.
        holder = subprocess.Popen(['unshare', '-n', 'sleep', 'infinity'], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.holders[name] = holder
        own = os.readlink('/proc/self/ns/net')
        deadline = time.monotonic() + 10
        while True:
            try:
                if os.readlink('/proc/%d/ns/net' % holder.pid) != own:
                    break
            except OSError:
                pass
            if holder.poll() is not None or time.monotonic() > deadline:
                raise LabError('the namespace %s could not be made' % name)
            time.sleep(0.02)
        self.in_ns(name, 'ip', 'link', 'set', 'lo', 'up')

    def _network(self):
        for ns in ['controller', 'switch'] + self.names:
            self._make_namespace(ns)
        sw = str(self.holders['switch'].pid)
        self.in_ns('switch', 'ip', 'link', 'add', 'br0', 'type', 'bridge')
        self.in_ns('controller', 'ip', 'link', 'add', 'eth0', 'type', 'veth', 'peer', 'name', 'pc', 'netns', sw)
        self.in_ns('controller', 'ip', 'addr', 'add', CONTROLLER_ADDRESS + '/24', 'dev', 'eth0')
        self.in_ns('controller', 'ip', 'link', 'set', 'eth0', 'up')
        ports = ['pc']
        for i, name in enumerate(self.names):
            port = 'p%d' % i
            self.in_ns('switch', 'ip', 'link', 'add', port, 'type', 'veth', 'peer', 'name', 'eth0',
                       'netns', str(self.holders[name].pid))
            self.in_ns(name, 'ip', 'addr', 'add', site_address(i) + '/24', 'dev', 'eth0')
            self.in_ns(name, 'ip', 'link', 'set', 'eth0', 'up')
            ports.append(port)
        for port in ports:
            self.in_ns('switch', 'ip', 'link', 'set', port, 'master', 'br0')
            self.in_ns('switch', 'ip', 'link', 'set', port, 'up')
        self.in_ns('switch', 'ip', 'link', 'set', 'br0', 'up')

    # -- sshd and kvrsim -----------------------------------------------------

    def site_dir(self, name):
        return os.path.join(self.work, name)

    def _keys(self):
        os.makedirs(os.path.join(self.work, 'ssh'), mode=0o700, exist_ok=True)
        self._run(['ssh-keygen', '-q', '-t', 'ed25519', '-N', '', '-C', 'kvr-sitelab', '-f', self.key])
        shutil.copyfile(self.key + '.pub', os.path.join(self.work, 'ssh', 'authorized_keys'))
        known = []
        for i, name in enumerate(self.names):
            host_key = os.path.join(self.site_dir(name), 'ssh_host_ed25519_key')
            self._run(['ssh-keygen', '-q', '-t', 'ed25519', '-N', '', '-C', name, '-f', host_key])
            with open(host_key + '.pub') as f:
                kind, blob = f.read().split()[:2]
            known.append('%s %s %s\n' % (site_address(i), kind, blob))
        with open(os.path.join(self.work, 'ssh', 'known_hosts'), 'w') as f:
            f.writelines(known)

    def _start_sshd(self, i, name):
        # The privilege separation directory the package makes at boot.
        os.makedirs('/run/sshd', mode=0o755, exist_ok=True)
        config = os.path.join(self.site_dir(name), 'sshd_config')
        with open(config, 'w') as f:
            f.write('\n'.join([
                'ListenAddress %s:22' % site_address(i),
                'HostKey %s' % os.path.join(self.site_dir(name), 'ssh_host_ed25519_key'),
                'AuthorizedKeysFile %s' % os.path.join(self.work, 'ssh', 'authorized_keys'),
                'PidFile none',
                'PermitRootLogin prohibit-password',
                'PasswordAuthentication no',
                'KbdInteractiveAuthentication no',
                'UsePAM no',
                'StrictModes no',
                'MaxSessions 50',
                'MaxStartups 100:30:200',
                'LogLevel ERROR',
                'Subsystem sftp internal-sftp',
                '']))
        log = open(os.path.join(self.site_dir(name), 'sshd.log'), 'w')
        self.logs.append(log)
        p = subprocess.Popen(self.ns_args(name) + [SSHD, '-D', '-e', '-f', config], stdin=subprocess.DEVNULL,
                             stdout=log, stderr=subprocess.STDOUT)
        self.procs.append(('sshd ' + name, p))

    def _wait_for_ssh(self, i, name):
        deadline = time.monotonic() + 60
        while True:
            p = subprocess.run(self.ns_args('controller') + ['ssh'] + self.ssh_options() +
                               ['root@' + site_address(i), 'true'],
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            if p.returncode == 0:
                return
            if time.monotonic() > deadline:
                with open(os.path.join(self.site_dir(name), 'sshd.log')) as f:
                    raise LabError('ssh to %s does not answer: %s %s' % (name, p.stderr.strip(), f.read()))
            time.sleep(0.2)

    def ssh_options(self):
        return ['-F', '/dev/null', '-i', self.key, '-o', 'IdentitiesOnly=yes', '-o', 'BatchMode=yes',
                '-o', 'UserKnownHostsFile=' + os.path.join(self.work, 'ssh', 'known_hosts'),
                '-o', 'StrictHostKeyChecking=yes', '-o', 'ControlMaster=no', '-o', 'ConnectTimeout=30']

    def _start_kvrsim(self, name):
        p, log = start_kvrsim(self.kvrsim, self.site_dir(name), self.sites[name], self.timing, self.ns_args(name))
        self.logs.append(log)
        self.procs.append(('kvrsim ' + name, p))

    # -- Ansible ---------------------------------------------------------------

    def _collection(self):
        install_collection(self.work, self.env)

    def _ansible_env(self):
        return ansible_env(self.work, {
            'ANSIBLE_SSH_ARGS': ' '.join(self.ssh_options()),
            'ANSIBLE_PIPELINING': 'True',
            'ANSIBLE_FORKS': '20',
            'ANSIBLE_STDOUT_CALLBACK': 'kvr_report',
            'ANSIBLE_CALLBACK_PLUGINS': os.path.join(HERE, 'callback_plugins'),
            'ANSIBLE_TIMEOUT': '60',
        })

    def write_inventory(self, host_vars):
        """The inventory: every site in the group "sites" with its
        connection, its kvrctl and settings file, and `host_vars` per site."""
        hosts = {}
        for i, name in enumerate(self.names):
            v = {'ansible_host': site_address(i), 'ansible_user': 'root',
                 'ansible_remote_tmp': os.path.join(self.site_dir(name), 'ansible-tmp'),
                 'kvr_kvrctl': self.kvrctl, 'kvr_config': os.path.join(self.site_dir(name), 'kvrctl.conf'),
                 'kvr_site_dir': self.site_dir(name)}
            v.update(host_vars.get(name, {}))
            hosts[name] = v
        path = os.path.join(self.work, 'inventory.json')
        with open(path, 'w') as f:
            json.dump({'sites': {'hosts': hosts}}, f, indent=2)
        return path

    def playbook(self, playbook, args=(), host_vars=None, timeout=900):
        """Runs ansible-playbook in the controller's namespace; its exit
        code and its report (callback_plugins/kvr_report.py)."""
        inventory = self.write_inventory(host_vars or {})
        p = subprocess.run(self.ns_args('controller') + ['ansible-playbook', '-i', inventory, playbook] + list(args),
                           env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           text=True, timeout=timeout)
        try:
            report = json.loads(p.stdout)
        except ValueError:
            raise LabError('ansible-playbook printed no report (exit %d): %s %s'
                           % (p.returncode, p.stdout[-3000:], p.stderr[-3000:]))
        return p.returncode, report

    def ansible_doc(self, name):
        return subprocess.run(['ansible-doc', name], env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True)

    # -- devices ------------------------------------------------------------------

    def state(self, site, mac):
        return device_state(self.site_dir(site), mac)

    def http_commands(self, site, mac):
        """The command lines the device's web server took (answered with
        200), in order."""
        s = self.state(site, mac) or {}
        return [c.get('text', '') for c in s.get('commands', [])
                if c.get('channel') == 'http' and c.get('result') == 200]

    # -- start and stop ----------------------------------------------------------

    def start(self):
        if os.path.exists(self.work):
            shutil.rmtree(self.work)
        os.makedirs(self.work)
        for name in self.names:
            os.makedirs(self.site_dir(name))
        try:
            self.env = self._ansible_env()
            self._collection()
            self._network()
            self._keys()
            for i, name in enumerate(self.names):
                self._start_sshd(i, name)
                self._start_kvrsim(name)
            for i, name in enumerate(self.names):
                self._wait_for_ssh(i, name)
        except BaseException:
            self.stop()
            raise

    def _namespace_processes(self):
        """Processes left in the lab's namespaces (sessions of the sshds)."""
        inodes = set()
        for holder in self.holders.values():
            try:
                inodes.add(os.readlink('/proc/%d/ns/net' % holder.pid))
            except OSError:
                pass
        holders = set(h.pid for h in self.holders.values())
        found = []
        for entry in os.listdir('/proc'):
            if not entry.isdigit() or int(entry) in holders:
                continue
            try:
                if os.readlink('/proc/%s/ns/net' % entry) in inodes:
                    found.append(int(entry))
            except OSError:
                pass
        return found

    def stop(self):
        for what, p in reversed(self.procs):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
        for what, p in self.procs:
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
            if p.stdout:
                p.stdout.close()
        self.procs = []
        for log in self.logs:
            log.close()
        self.logs = []
        # What the sshds started and left (it ends with their sessions).
        for pid in self._namespace_processes():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        for holder in self.holders.values():
            holder.kill()
            holder.wait()
        self.holders = {}
