#!/usr/bin/python3
"""kvrtty against RFC 2217 servers written by others and against kvrsim:
ser2net in front of a pseudo-terminal pair, pyserial's own server side
(PortManager over loop://), a kvrsim device rebooted under it, and servers
that send broken Telnet.

Usage: kvrtty_test.py KVRTTY KVRSIM KVRCTL (inside a private network namespace)."""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serial_rig import (Kvrsim, Kvrtty, MAC, free_port, open_instrument, read_exactly, set_line, stty,  # noqa: E402
                        wait_for)

KVRTTY = KVRSIM = KVRCTL = None


def tcp_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


class Folder(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='kvrtty-test-')
        self.addCleanup(shutil.rmtree, self.dir, True)

    def kvrtty(self, *args):
        return self.kvrtty_in([], *args)

    def kvrtty_in(self, prefix, *args):
        tty = Kvrtty(prefix + [KVRTTY], args, self.dir)
        self.addCleanup(tty.stop)
        return tty


class AgainstSer2net(Folder):
    def private_network(self):
        """A network namespace of this test's own for ser2net and kvrtty:
        ser2net finds no listening address where loopback is the only
        interface (its resolver asks for configured addresses), so the
        namespace also holds a veth pair, both ends inside it. Returns the
        command prefix that enters it."""
        holder = subprocess.Popen(
            ['unshare', '-n', 'sh', '-c',
             'ip link set lo up && ip link add kvr0 type veth peer name kvr1 && '
             'ip addr add 203.0.113.250/32 dev kvr0 && ip link set kvr0 up && ip link set kvr1 up && '
             'echo ready && exec sleep 3600'],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        if holder.stdout.readline().strip() != 'ready':
            holder.wait()
            self.skipTest('cannot make a network namespace for ser2net (needs root or a user namespace)')
        self.addCleanup(holder.wait)
        self.addCleanup(holder.kill)
        self.addCleanup(holder.stdout.close)
        return ['nsenter', '-t', str(holder.pid), '-n']

    def test_program_settings_reach_the_far_pseudo_terminal(self):
        netns = self.private_network()
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        far = os.ttyname(slave)
        port = 24001
        config = os.path.join(self.dir, 'ser2net.yaml')
        with open(config, 'w') as f:
            f.write('connection: &port\n'
                    '  accepter: telnet(rfc2217),tcp,127.0.0.1,%d\n'
                    '  connector: serialdev,%s,115200n81,local\n'
                    '  options:\n'
                    '    kickolduser: true\n' % (port, far))
        ser2net = subprocess.Popen(netns + ['ser2net', '-n', '-u', '-c', config, '-P', os.path.join(self.dir, 'pid')],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(ser2net.wait)
        self.addCleanup(ser2net.kill)
        wait_for(lambda: subprocess.run(netns + ['ss', '-ltnH', 'sport = :%d' % port], capture_output=True,
                                        text=True).stdout.strip(), 'ser2net to listen')
        os.close(slave)
        link = os.path.join(self.dir, 'ttyKVR0')
        tty = self.kvrtty_in(netns, '--telnet', '127.0.0.1:%d' % port, link)
        tty.wait_log('connected to')
        fd = os.open(link, os.O_RDWR | os.O_NOCTTY)
        self.addCleanup(os.close, fd)
        set_line(fd, 9600, cstopb=True, crtscts=True)
        tty.wait_log('settings sent: 9600 baud')
        wait_for(lambda: all(w in stty(far) for w in ('speed 9600 baud', ' cstopb', ' crtscts')),
                 'the far pseudo-terminal at 9600 cstopb crtscts:\n' + stty(far))
        os.write(fd, b'to the instrument')
        self.assertEqual(read_exactly(master, 17), b'to the instrument')
        os.write(master, b'from the instrument \xff end')
        self.assertEqual(read_exactly(fd, 25), b'from the instrument \xff end')


class Writer:
    """The connection as PortManager writes to it."""

    def __init__(self, conn):
        self.conn = conn

    def write(self, data):
        self.conn.sendall(data)


def plain(data):
    """The data bytes of a Telnet chunk (negotiations and subnegotiations left out)."""
    out = bytearray()
    i = 0
    while i < len(data):
        if data[i] != 0xFF:
            out.append(data[i])
            i += 1
        elif i + 1 < len(data) and data[i + 1] == 0xFA:
            end = data.find(b'\xff\xf0', i)
            i = len(data) if end < 0 else end + 2
        elif i + 1 < len(data) and data[i + 1] == 0xFF:
            out.append(0xFF)
            i += 2
        else:
            i += 3
    return bytes(out)


class AgainstPyserialServer(Folder):
    def serve(self):
        """pyserial's RFC 2217 server side over a loop:// port, one client at a time."""
        import serial
        import serial.rfc2217
        self.port = serial.serial_for_url('loop://', timeout=0.05)
        listener = socket.socket()
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(('127.0.0.1', 0))
        listener.listen(1)
        listener.settimeout(0.2)
        self.stop = False
        self.addCleanup(listener.close)

        def run():
            while not self.stop:
                try:
                    conn, _ = listener.accept()
                except socket.timeout:
                    continue
                conn.settimeout(0.05)
                manager = serial.rfc2217.PortManager(self.port, Writer(conn))
                while not self.stop:
                    try:
                        data = conn.recv(4096)
                        if not data:
                            break
                        self.port.write(b''.join(manager.filter(data)))
                    except socket.timeout:
                        pass
                    waiting = self.port.read(self.port.in_waiting or 1)
                    if waiting:
                        conn.sendall(b''.join(manager.escape(waiting)))
                conn.close()

        thread = threading.Thread(target=run, daemon=True)
        thread.start()

        def end():
            self.stop = True
            thread.join()
        self.addCleanup(end)
        return listener.getsockname()[1]

    def test_line_option_and_program_speed_reach_the_server_port(self):
        port = self.serve()
        link = os.path.join(self.dir, 'ttyKVR1')
        tty = self.kvrtty('--line', '7E1', '127.0.0.1:%d' % port, link)
        tty.wait_log('connected to')
        fd = os.open(link, os.O_RDWR | os.O_NOCTTY)
        self.addCleanup(os.close, fd)
        set_line(fd, 57600)
        wait_for(lambda: (self.port.baudrate, self.port.bytesize, self.port.parity) == (57600, 7, 'E'),
                 'the server port at 57600 7E1 (it reads %s %s %s)' % (self.port.baudrate, self.port.bytesize,
                                                                       self.port.parity))
        # loop:// sends back what it gets: through the device and back.
        os.write(fd, b'round trip \xff\xff')
        self.assertEqual(read_exactly(fd, 13), b'round trip \xff\xff')


class BadServers(Folder):
    def serve(self, replies):
        """A server whose n-th connection gets replies[n] (the last repeats),
        then answers each chunk of plain data with "echo:" and the chunk; it
        counts connections."""
        listener = socket.socket()
        listener.bind(('127.0.0.1', 0))
        listener.listen(4)
        listener.settimeout(0.2)
        stop = threading.Event()
        self.connections = 0

        def run():
            while not stop.is_set():
                try:
                    conn, _ = listener.accept()
                except socket.timeout:
                    continue
                reply = replies[min(self.connections, len(replies) - 1)]
                self.connections += 1
                try:
                    conn.sendall(reply)
                    conn.settimeout(0.2)
                    while not stop.is_set():
                        try:
                            data = conn.recv(65536)
                        except socket.timeout:
                            continue
                        if not data:
                            break
                        text = plain(data)  # Telnet from kvrtty is not echoed
                        if text:
                            conn.sendall(b'echo:' + text)
                except OSError:
                    pass
                conn.close()
            listener.close()

        thread = threading.Thread(target=run, daemon=True)
        thread.start()

        def end():
            stop.set()
            thread.join()
        self.addCleanup(end)
        return listener.getsockname()[1]

    def test_each_fault_is_logged_and_followed_by_a_reconnect(self):
        cases = [
            ('a huge subnegotiation', b'\xff\xfa\x2c\x65' + b'\x00' * (4 * 1024 * 1024), 'longer than'),
            ('IAC SB without SE', b'\xff\xfa\x2c\x65\x00\x00\x25\x80\xff\xfb\x01', 'not ended by IAC SE'),
        ]
        for what, junk, fault in cases:
            with self.subTest(what):
                port = self.serve([junk, GOOD])
                link = os.path.join(self.dir, 'ttyBad%d' % port)
                tty = self.kvrtty('--telnet', '127.0.0.1:%d' % port, link)
                tty.wait_log('broken Telnet from the device')
                self.assertIn(fault, tty.text())
                tty.wait_log('back:')
                # The link still works, through the next connection.
                fd = os.open(link, os.O_RDWR | os.O_NOCTTY)
                os.write(fd, b'x')
                self.assertEqual(read_exactly(fd, 6), b'echo:x')
                os.close(fd)
                tty.stop()

    def test_unknown_options_are_refused_not_fatal(self):
        port = self.serve([GOOD])
        link = os.path.join(self.dir, 'ttyOpt')
        tty = self.kvrtty('--telnet', '127.0.0.1:%d' % port, link)
        tty.wait_log('connected to')
        fd = os.open(link, os.O_RDWR | os.O_NOCTTY)
        self.addCleanup(os.close, fd)
        os.write(fd, b'y')
        # The server's WILL 99 and DO 98 were answered DONT 99 and WONT 98;
        # only data reaches the program.
        self.assertEqual(read_exactly(fd, 6), b'echo:y')
        self.assertEqual(self.connections, 1)
        self.assertNotIn('broken', tty.text())


# A well-behaved server's opening: an unknown option each way, then the
# COM-PORT-OPTION agreed.
GOOD = b'\xff\xfb\x63\xff\xfd\x62\xff\xfd\x2c'


class RebootUnderKvrtty(Folder):
    def test_descriptor_survives_and_settings_are_sent_again(self):
        device = {'mac': MAC, 'ip': '127.0.0.34', 'mask': '255.0.0.0', 'ports': 2, 'reboot_delay_ms': 500,
                  'commands': ['set profiles range=2 profile=console', 'set port range=2 dev=prn',
                               'set line range=2 baud=9600 csize=8 parity=N stopb=1']}
        sim = Kvrsim(KVRSIM, [device], ['--no-http'])
        self.addCleanup(sim.stop)
        link = os.path.join(self.dir, 'ttyReboot')
        tty = self.kvrtty('127.0.0.34:2002', link)
        tty.wait_log('connected to')
        fd = os.open(link, os.O_RDWR | os.O_NOCTTY)
        self.addCleanup(os.close, fd)
        set_line(fd, 57600)
        wait_for(lambda: (sim.line(2) or {}).get('baud') == 57600, 'the device at 57600')
        self.assertIn('speed 57600 baud', stty(sim.link(2)))
        sent_before = tty.text().count('settings sent')

        subprocess.run([KVRCTL, 'reboot', MAC, '--interface', '127.0.0.1', '--port', str(sim.qlnx_port)],
                       check=True, capture_output=True, timeout=60)
        tty.wait_log('lost')
        wait_for(lambda: (sim.state() or {}).get('online') and sim.state()['reboots'] == 1, 'the device back')
        tty.wait_log('back:')
        # The device booted at its saved 9600; kvrtty sent the program's 57600 again.
        wait_for(lambda: (sim.line(2) or {}).get('baud') == 57600, 'the device at 57600 again')
        self.assertGreater(tty.text().count('settings sent'), sent_before)
        instrument = open_instrument(sim.link(2))
        self.addCleanup(os.close, instrument)
        os.write(fd, b'after reboot')
        self.assertEqual(read_exactly(instrument, 12), b'after reboot')
        os.write(instrument, b'and back')
        self.assertEqual(read_exactly(fd, 8), b'and back')


class Status(Folder):
    def test_status_tells_the_state(self):
        port = tcp_port()  # nothing listens there
        link = os.path.join(self.dir, 'ttyStatus')
        tty = self.kvrtty('--raw', '127.0.0.1:%d' % port, link)
        tty.wait_log('cannot connect', count=2)
        out = subprocess.run([KVRTTY, '--status', link], capture_output=True, text=True)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        self.assertIn('state: connecting', out.stdout)
        self.assertIn('(raw TCP)', out.stdout)
        tty.stop()
        out = subprocess.run([KVRTTY, '--status', link], capture_output=True, text=True)
        self.assertEqual(out.returncode, 1)
        self.assertFalse(os.path.lexists(link))


if __name__ == '__main__':
    KVRTTY, KVRSIM, KVRCTL = sys.argv[1:4]
    del sys.argv[1:4]
    unittest.main(verbosity=2)
