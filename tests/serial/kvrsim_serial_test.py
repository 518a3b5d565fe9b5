#!/usr/bin/python3
"""kvrsim's serial ports carry data, proven with peers written by others:
pyserial's RFC 2217 client on a Telnet port sets the line (stty -F on the
instrument link and the state file's "lines" show it), bytes pass both ways,
a purge and a BREAK arrive; a TCP server port at 38400 8E1 with a second
client refused; a UDP server port; a loopback plug; a client sending broken
Telnet loses its own connection only.

kvrctl port-check names each service.

Usage: kvrsim_serial_test.py KVRSIM [KVRCTL] (inside a private network namespace)."""

import os
import select
import socket
import subprocess
import sys
import unittest

import serial

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serial_rig import Kvrsim, MAC, open_instrument, read_exactly, stty, wait_for  # noqa: E402

KVRSIM = None
KVRCTL = None
IP = '127.0.0.33'


def port_commands(port, profile, baud, csize, parity, stopb, rts='off', ixon='off'):
    return ['set profiles range=%d profile=%s' % (port, profile),
            'set port range=%d dev=prn' % port,
            'set line range=%d baud=%d csize=%d parity=%s stopb=%d' % (port, baud, csize, parity, stopb),
            'set flow range=%d ixon=%s ixoff=%s forcedcd=off' % (port, ixon, ixon),
            'set flow range=%d rts=%s cts=%s' % (port, rts, rts)]


DEVICE = {
    'mac': MAC, 'ip': IP, 'mask': '255.0.0.0', 'ports': 4, 'serial': {'4': 'echo'},
    'commands': (port_commands(1, 'console', 9600, 8, 'N', 1)
                 + port_commands(2, 'tcpsockets', 38400, 8, 'E', 1)
                 + port_commands(3, 'udpsockets', 4800, 8, 'N', 1)
                 + port_commands(4, 'tcpsockets', 9600, 8, 'N', 1)),
}


class KvrsimSerial(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = Kvrsim(KVRSIM, [DEVICE], ['--no-http'])

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()

    def test_rfc2217_client_sets_the_line_and_data_passes(self):
        sim = self.sim
        link = sim.link(1)
        port = serial.serial_for_url('rfc2217://%s:2001' % IP, baudrate=19200, bytesize=8, parity='N',
                                     stopbits=2, timeout=10)
        try:
            wait_for(lambda: (sim.line(1) or {}).get('baud') == 19200 and sim.line(1)['stopBits'] == 2,
                     '19200 with two stop bits in the state file')
            self.assertEqual(sim.line(1)['dataBits'], 8)
            self.assertEqual(sim.line(1)['parity'], 'none')
            text = stty(link)
            self.assertIn('speed 19200 baud', text)
            self.assertIn(' cstopb', text)

            port.baudrate = 9600
            port.bytesize = 7
            port.parity = 'E'
            port.stopbits = 1
            wait_for(lambda: (sim.line(1) or {}).get('parity') == 'even' and sim.line(1)['stopBits'] == 1
                     and sim.line(1)['baud'] == 9600 and sim.line(1)['dataBits'] == 7, '9600 7E1 in the state file')
            text = stty(link)
            self.assertIn('speed 9600 baud', text)
            self.assertIn('-cstopb', text)

            fd = open_instrument(link)
            try:
                port.write(b'to the instrument\n')
                self.assertEqual(read_exactly(fd, 18), b'to the instrument\n')
                os.write(fd, b'from the instrument \xff\x00 end')
                self.assertEqual(port.read(26), b'from the instrument \xff\x00 end')
            finally:
                os.close(fd)

            before = sim.line(1)
            port.reset_input_buffer()
            port.reset_output_buffer()
            port.send_break(0.05)
            wait_for(lambda: sim.line(1)['purges'] >= before['purges'] + 2 and sim.line(1)['breaks'] > before['breaks'],
                     'two purges and a BREAK counted')
        finally:
            port.close()

    def test_tcp_server_port_keeps_its_first_client(self):
        sim = self.sim
        self.assertIn('speed 38400 baud', stty(sim.link(2)))
        line = wait_for(lambda: sim.line(2), 'the line of port 2')
        self.assertEqual((line['baud'], line['dataBits'], line['parity'], line['stopBits']), (38400, 8, 'even', 1))
        fd = open_instrument(sim.link(2))
        first = socket.create_connection((IP, 2102), timeout=10)
        try:
            first.sendall(b'ping')
            self.assertEqual(read_exactly(fd, 4), b'ping')
            # A second client is refused (its connection closed at once);
            # the first goes on.
            second = socket.create_connection((IP, 2102), timeout=10)
            self.assertEqual(second.recv(10), b'')
            second.close()
            os.write(fd, b'pong')
            self.assertEqual(read_exactly(first.fileno(), 4), b'pong')
            first.sendall(b'again')
            self.assertEqual(read_exactly(fd, 5), b'again')
        finally:
            first.close()
            os.close(fd)

    def test_udp_server_answers_the_last_sender(self):
        fd = open_instrument(self.sim.link(3))
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.settimeout(10)
        try:
            sock.sendto(b'datagram', (IP, 2103))
            self.assertEqual(read_exactly(fd, 8), b'datagram')
            os.write(fd, b'reply')
            data, sender = sock.recvfrom(100)
            self.assertEqual((data, sender), (b'reply', (IP, 2103)))
        finally:
            sock.close()
            os.close(fd)

    def test_loopback_plug_sends_everything_back(self):
        self.assertFalse(os.path.exists(self.sim.link(4)))
        pattern = bytes(range(256)) * 2048  # 512 KiB, more than any queue
        with socket.create_connection((IP, 2104), timeout=20) as sock:
            sent = 0
            back = b''
            while len(back) < len(pattern):
                if sent < len(pattern):
                    sent += sock.send(pattern[sent:sent + 65536])
                back += sock.recv(65536)
            self.assertEqual(back, pattern)

    def test_port_check_names_each_service(self):
        # kvrctl port-check against each kind of service: what answers, the
        # line an RFC 2217 port reports, a loopback plug's round trip, and a
        # port where nothing listens.
        if not KVRCTL:
            self.skipTest('no kvrctl given')
        cases = [
            (['2001'], 0, ': Telnet with RFC 2217; the device reports '),
            (['2102'], 0, ': raw TCP (no Telnet negotiation)'),
            (['2104', '--echo'], 0, ': echo: 254 bytes came back in '),
            (['2199', '--wait', '1'], 1, ': cannot connect'),
        ]
        for args, code, text in cases:
            with self.subTest(args=args):
                run = subprocess.run([KVRCTL, 'port-check', IP] + args, capture_output=True, text=True, timeout=60)
                self.assertEqual(run.returncode, code, run.stdout + run.stderr)
                self.assertIn('%s:%s%s' % (IP, args[0], text), run.stdout + run.stderr)

    def test_broken_telnet_drops_only_that_client(self):
        sim = self.sim
        cases = [
            ('an endless subnegotiation', b'\xff\xfa\x2c' + b'x' * 100000),
            ('IAC SB without SE', b'\xff\xfa\x2c\x01\x00\xff\xfb\x01' + b'y' * 10),
        ]
        for what, junk in cases:
            with self.subTest(what):
                with socket.create_connection((IP, 2001), timeout=10) as bad:
                    try:
                        bad.sendall(junk)
                    except OSError:
                        pass
                    wait_for(lambda: self._closed(bad), 'kvrsim to drop the client')
                self.assertIn('broken Telnet', sim.stderr())
                # The other ports and the Telnet port itself still serve.
                with socket.create_connection((IP, 2104), timeout=10) as echo:
                    echo.sendall(b'still here')
                    self.assertEqual(read_exactly(echo.fileno(), 10), b'still here')
                port = serial.serial_for_url('rfc2217://%s:2001' % IP, baudrate=9600, timeout=10)
                port.close()

    @staticmethod
    def _closed(sock):
        try:
            while True:
                data = sock.recv(65536)
                if not data:
                    return True
        except socket.timeout:
            return False
        except OSError:
            return True


class KvrsimOutgoing(unittest.TestCase):
    """The ports that connect out: a TCP client that comes back after a loss,
    a UDP client, and a serial bridge between two devices' lines."""

    @classmethod
    def setUpClass(cls):
        cls.listener = socket.socket()
        cls.listener.bind(('127.0.0.1', 0))
        cls.listener.listen(4)
        cls.listener.settimeout(20)
        cls.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        cls.udp.bind(('127.0.0.1', 0))
        cls.udp.settimeout(20)
        tcp_port = cls.listener.getsockname()[1]
        udp_port = cls.udp.getsockname()[1]

        def bridge(mac, ip, peer):
            return {'mac': mac, 'ip': ip, 'mask': '255.0.0.0', 'ports': 1, 'commands': [
                'set profiles range=1 profile=tunneling', 'set port range=1 dev=mio',
                'set port range=1  auto=on uid=1 group=none dport=2101 dest=%s' % peer,
                'set port range=1 autoservice=raw',
                'set line range=1 baud=115200 csize=8 parity=N stopb=1',
                'set flow range=1 ixon=off ixoff=off forcedcd=on', 'set flow range=1 rts=off cts=off']}
        client = {'mac': '00:20:4A:00:33:10', 'ip': '127.0.0.40', 'mask': '255.0.0.0', 'ports': 2, 'commands': [
            'set profiles range=1 profile=tcpsockets', 'set port range=1 dev=min',
            'set port range=1  auto=on uid=1 group=none dport=%d dest=127.0.0.1' % tcp_port,
            'set port range=1 autoservice=raw', 'set flow range=1 ixon=off ixoff=off forcedcd=on',
            'set profiles range=2 profile=udpsockets', 'set port range=2 dev=prn',
            'set udpdest port=2 range=1 ipaddr=127.0.0.1 ipport=%d description="collector"' % udp_port]}
        cls.sim = Kvrsim(KVRSIM, [client, bridge('00:20:4A:00:33:11', '127.0.0.41', '127.0.0.42'),
                                  bridge('00:20:4A:00:33:12', '127.0.0.42', '127.0.0.41')], ['--no-http'])

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()
        cls.listener.close()
        cls.udp.close()

    def test_tcp_client_connects_and_comes_back_after_a_loss(self):
        link = open_instrument(self.sim.link(1, '00-20-4A-00-33-10'))
        self.addCleanup(os.close, link)
        for round_ in ('first', 'after the loss'):
            with self.subTest(round_):
                conn, peer = self.listener.accept()
                self.assertEqual(peer[0], '127.0.0.40')
                with conn:
                    os.write(link, b'out ' + round_.encode())
                    self.assertEqual(read_exactly(conn.fileno(), 4 + len(round_)), b'out ' + round_.encode())
                    conn.sendall(b'in')
                    self.assertEqual(read_exactly(link, 2), b'in')

    def test_udp_client_sends_the_line_to_its_destination(self):
        link = open_instrument(self.sim.link(2, '00-20-4A-00-33-10'))
        self.addCleanup(os.close, link)
        os.write(link, b'measurement 42')
        data, sender = self.udp.recvfrom(100)
        self.assertEqual((data, sender), (b'measurement 42', ('127.0.0.40', 2102)))

    def test_bridge_joins_two_devices_lines(self):
        a = open_instrument(self.sim.link(1, '00-20-4A-00-33-11'))
        b = open_instrument(self.sim.link(1, '00-20-4A-00-33-12'))
        self.addCleanup(os.close, a)
        self.addCleanup(os.close, b)
        # The bridge's connection may still be forming: a byte is written
        # again until one crosses; the text then follows those bytes.
        wait_for(lambda: os.write(a, b'!') and select.select([b], [], [], 0.2)[0], 'the bridge to carry a byte')
        os.write(a, b'from A to B')
        got = b''
        while not got.endswith(b'from A to B'):
            got += read_exactly(b, 1)
        self.assertEqual(got.strip(b'!'), b'from A to B')
        os.write(b, b'from B to A')
        self.assertEqual(read_exactly(a, 11), b'from B to A')


if __name__ == '__main__':
    KVRSIM = sys.argv.pop(1)
    if len(sys.argv) > 1 and not sys.argv[1].startswith('-'):
        KVRCTL = sys.argv.pop(1)
    unittest.main(verbosity=2)
