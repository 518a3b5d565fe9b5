"""Shared by the serial-line tests: kvrsim as a child process with a device
file, its state files and pseudo-terminal links in a temporary folder, and
small waits on a condition (never a fixed sleep taken as a result)."""

import json
import os
import select
import shutil
import socket
import subprocess
import tempfile
import time
import warnings

# pyserial's RFC 2217 client uses thread calls that newer Pythons deprecate.
warnings.filterwarnings('ignore', category=DeprecationWarning)

MAC = '00:20:4A:00:33:01'
MAC_DASHES = MAC.replace(':', '-')


def wait_for(predicate, what, timeout=20.0):
    """Polls predicate() until it returns a true value; fails naming `what`."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError('timed out waiting for ' + what)
        time.sleep(0.02)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


class Kvrsim:
    def __init__(self, binary, devices, extra=()):
        self.dir = tempfile.mkdtemp(prefix='kvrsim-serial-')
        self.serial_dir = os.path.join(self.dir, 'serial')
        self.state_dir = os.path.join(self.dir, 'state')
        path = os.path.join(self.dir, 'devices.json')
        with open(path, 'w') as f:
            json.dump({'devices': devices}, f)
        self.qlnx_port = free_port()
        self.args = [binary, '--devices', path, '--serial-dir', self.serial_dir, '--state-dir', self.state_dir,
                     '--qlnx-port', str(self.qlnx_port), '--http-port', str(free_port() % 20000 + 30000)] + list(extra)
        self.err = open(os.path.join(self.dir, 'stderr.txt'), 'w+')
        self.proc = subprocess.Popen(self.args, stdout=subprocess.PIPE, stderr=self.err, text=True)
        line = self.proc.stdout.readline()
        if line.strip() != 'ready':
            self.proc.kill()
            self.err.seek(0)
            raise AssertionError('kvrsim did not start: ' + self.err.read())

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=30)
        self.proc.stdout.close()
        self.err.close()
        if not os.environ.get('KVR_KEEP_SIM_STATE'):
            shutil.rmtree(self.dir, True)

    def stderr(self):
        self.err.flush()
        with open(self.err.name) as f:
            return f.read()

    def link(self, port, mac=MAC_DASHES):
        return os.path.join(self.serial_dir, '%s-%d' % (mac, port))

    def state(self, mac=MAC_DASHES):
        try:
            with open(os.path.join(self.state_dir, mac + '.json')) as f:
                return json.load(f)
        except (OSError, ValueError):
            return None

    def line(self, port, mac=MAC_DASHES):
        state = self.state(mac)
        if not state:
            return None
        for line in state.get('lines', []):
            if line['port'] == port:
                return line
        return None


def stty(link):
    """What `stty -F` says of the instrument end."""
    return subprocess.run(['stty', '-F', link, '-a'], capture_output=True, text=True, check=True).stdout


def open_instrument(link):
    fd = os.open(link, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    return fd


def read_exactly(fd, count, timeout=20.0):
    """Reads count bytes from a descriptor (file or socket fileno)."""
    data = b''
    deadline = time.monotonic() + timeout
    while len(data) < count:
        left = deadline - time.monotonic()
        if left <= 0:
            raise AssertionError('read %d of %d bytes: %r' % (len(data), count, data))
        r, _, _ = select.select([fd], [], [], left)
        if r:
            chunk = os.read(fd, count - len(data))
            if not chunk:
                raise AssertionError('end of stream after %r' % data)
            data += chunk
    return data


class Kvrtty:
    """kvrtty as a child process; its standard error kept in a file."""

    def __init__(self, command, args, folder):
        """command: the program, or a list (a prefix such as nsenter, then the program)."""
        self.log_path = os.path.join(folder, 'kvrtty-%d.log' % time.monotonic_ns())
        self.log = open(self.log_path, 'w')
        command = command if isinstance(command, list) else [command]
        self.proc = subprocess.Popen(command + list(args), stdout=subprocess.DEVNULL, stderr=self.log)

    def text(self):
        self.log.flush()
        with open(self.log_path) as f:
            return f.read()

    def wait_log(self, needle, count=1, timeout=20.0):
        return wait_for(lambda: self.text().count(needle) >= count,
                        '%dx "%s" in the kvrtty log:\n%s' % (count, needle, self.text()), timeout)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=30)
        self.log.close()

    def rss_kib(self):
        with open('/proc/%d/status' % self.proc.pid) as f:
            for line in f:
                if line.startswith('VmRSS:'):
                    return int(line.split()[1])
        return 0


def set_line(fd, baud, cstopb=False, crtscts=False, ixon=False):
    """What a program does to its serial port: raw mode, speed, stop bits and flow control."""
    import termios
    attrs = termios.tcgetattr(fd)
    iflag, oflag, cflag, lflag, _, _, cc = attrs
    speed = getattr(termios, 'B%d' % baud)
    iflag &= ~(termios.IXON | termios.IXOFF | termios.ICRNL | termios.INLCR | termios.ISTRIP)
    if ixon:
        iflag |= termios.IXON | termios.IXOFF
    oflag &= ~termios.OPOST
    lflag &= ~(termios.ICANON | termios.ECHO | termios.ISIG | termios.IEXTEN)
    cflag &= ~(termios.CSTOPB | termios.CRTSCTS)
    if cstopb:
        cflag |= termios.CSTOPB
    if crtscts:
        cflag |= termios.CRTSCTS
    cc[termios.VMIN] = 1
    cc[termios.VTIME] = 0
    termios.tcsetattr(fd, termios.TCSANOW, [iflag, oflag, cflag, lflag, speed, speed, cc])
