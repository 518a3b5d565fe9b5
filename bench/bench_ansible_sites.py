#!/usr/bin/python3
"""Sites in parallel: one ansible-playbook run applies the line profile to
three sites of 100 simulated devices each, against the same run for one
site alone. Each site host is a namespace on the virtual LAN reached over
SSH, with its own kvrsim (tests/ansible/sitelab.py). Prints the wall times
and their ratio; close to 1 means the sites ran side by side.

    bench_ansible_sites.py --kvrctl build/release/programs/kvrctl/kvrctl --kvrsim build/release/programs/kvrsim/kvrsim
        [--devices 100] [--sites 3] [--jobs 32]

Needs root, unshare, sshd and ansible-core (exits 77 without them).
"""

import argparse
import json
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'tests', 'ansible'))
import sitelab  # noqa: E402

PLAYBOOK = os.path.join(sitelab.HERE, 'playbooks', 'sites.yml')
PROFILE = {
    'format': 'kvrwiz-profile', 'version': 1, 'product': 'Zarn Hub 4', 'portCount': 4,
    'network': {'mode': 'static', 'subnetMask': '255.0.0.0'},
    'ports': [{'port': 1, 'scenario': 'tcp-server', 'description': 'Scale', 'baudRate': 19200},
              {'port': 2, 'scenario': 'comshade'}],
}


def mac(site, n):
    return '00:20:4A:%02X:%02X:%02X' % (0x30 + site, n // 256, n % 256)


def address(n, third):
    return '127.0.%d.%d' % (third + n // 250, 10 + n % 250)


def one_run(work, options, sites):
    names = ['site%d' % s for s in range(1, sites + 1)]
    devices = {name: [sitelab.sim_device(mac(s, n), address(n, 0), reboot_delay_ms=500)
                      for n in range(options.devices)] for s, name in enumerate(names, 1)}
    # Time-outs for a loaded machine: the figure is the wall time, not a race against them.
    timing = {'reply_wait_ms': 10000, 'http_connect_timeout_ms': 15000, 'http_transfer_timeout_ms': 30000,
              'wait_for_device_s': 60}
    lab = sitelab.SiteLab(os.path.join(work, 'lab%d' % sites), options.kvrctl, options.kvrsim, devices,
                          timing=timing)
    lab.start()
    try:
        files = os.path.join(work, 'controller%d' % sites)
        os.makedirs(files)
        with open(os.path.join(files, 'line.json'), 'w') as f:
            json.dump(PROFILE, f)
        host_vars = {}
        for s, name in enumerate(names, 1):
            table = os.path.join(files, name + '.csv')
            with open(table, 'w') as f:
                f.write('mac,ip,hostname\n')
                for n in range(options.devices):
                    f.write('%s,%s,till-%d-%d\n' % (mac(s, n), address(n, 10), s, n))
            host_vars[name] = {'kvr_profile': os.path.join(files, 'line.json'), 'kvr_table': table,
                               'kvr_password': sitelab.QLNX_PASSWORD, 'kvr_web_password': sitelab.WEB_PASSWORD}
        started = time.monotonic()
        rc, report = lab.playbook(PLAYBOOK, ['-e', 'kvr_jobs=%d' % options.jobs], host_vars, timeout=3600)
        seconds = time.monotonic() - started
        saved, failures = 0, []
        for task in report['plays'][0]['tasks']:
            for host, result in task['hosts'].items():
                if result.get('failed') and task['task']['name'] != 'Apply the line profile':
                    failures.append('%s: %s' % (host, result.get('msg')))
            if task['task']['name'] == 'Apply the line profile':
                for host, result in task['hosts'].items():
                    for d in result.get('devices', []):
                        if d['outcome'] == 'saved':
                            saved += 1
                        else:
                            failures.append('%s %s %s: %s' % (host, d['mac'], d['outcome'], d.get('message')))
        if rc != 0 or saved != sites * options.devices:
            for line in failures[:20]:
                print('  ' + line)
            raise sitelab.LabError('the run with %d sites saved %d of %d devices (exit %d)'
                                   % (sites, saved, sites * options.devices, rc))
        print('%d site(s), %d devices each, one playbook run: %.1f s' % (sites, options.devices, seconds), flush=True)
        return seconds
    finally:
        lab.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--kvrctl', required=True)
    parser.add_argument('--kvrsim', required=True)
    parser.add_argument('--devices', type=int, default=100)
    parser.add_argument('--sites', type=int, default=3)
    parser.add_argument('--jobs', type=int, default=32)
    options = parser.parse_args()
    reason = sitelab.missing_tools()
    if reason:
        print('bench_ansible_sites: skipped: %s' % reason)
        return sitelab.SKIP
    work = tempfile.mkdtemp(prefix='kvr-bench-sites-')
    try:
        alone = one_run(work, options, 1)
        together = one_run(work, options, options.sites)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print('ratio of the wall times (%d sites / one site): %.2f' % (options.sites, together / alone))
    return 0


if __name__ == '__main__':
    sys.exit(main())
