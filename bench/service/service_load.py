#!/usr/bin/env python3
"""Whole-run benchmark of kelto-service on loopback.

1. Builds a catalogue of --infs INF files (10 per zip package) and starts the service on a free port.
2. Opens --held kelto.updateDrivers calls at once, one per session and each from its own loopback address (as many
   agents would), and measures the service's resident memory while they are all held (aim: 10,000 held calls
   under 320 MB).
3. While they are held, sends --calls kelto.checkDrivers calls of a --devices device inventory one after another
   and reports the latency percentiles (aim: p99 under 50 ms for 300 devices against 10,000 INFs).
4. Submits each session's selection and checks that every held call receives the chosen package.

With --tls the service serves HTTPS only (a throwaway self-signed certificate) and every exchange goes through TLS,
for the same figures over HTTPS.

Usage: service_load.py --binary build/release/service/kelto-service [--held 10000] [--infs 10000] [--tls]
"""
import argparse
import asyncio
import os
import random
import re
import resource
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request
import xmlrpc.client
import zipfile
import zlib

INF = """; generated
[Version]
Signature="$WINDOWS NT$"
Class=Net
Provider=%Vendor%
DriverVer={month:02d}/{day:02d}/{year},{major}.{minor}.0.{build}

[Manufacturer]
%Vendor%=Models,NTx86,NTamd64,NTamd64.6.1

[Models.NTx86]
{models}
[Models.NTamd64]
{models}
[Models.NTamd64.6.1]
{models}
[Strings]
Vendor="Vendor {vendor:04X}"
"""


def device_ids(vendor, device):
    return 'PCI\\VEN_%04X&DEV_%04X' % (vendor, device)


def build_catalogue(folder, infs):
    os.makedirs(folder)
    rng = random.Random(7)
    per_package = 10
    for p in range(infs // per_package):
        with zipfile.ZipFile(os.path.join(folder, 'pkg%05d.zip' % p), 'w', zipfile.ZIP_DEFLATED) as z:
            for i in range(per_package):
                n = p * per_package + i
                vendor, first = 0x1000 + n // 50, (n % 50) * 4
                models = ''.join('"Device %04X" = Install, %s, PCI\\VEN_%04X&CC_0200\n' % (first + d, device_ids(vendor, first + d), vendor)
                                 for d in range(4))
                z.writestr('drv%02d/dev.inf' % i, INF.format(month=rng.randint(1, 12), day=rng.randint(1, 28),
                                                             year=rng.randint(2005, 2015), major=rng.randint(1, 9),
                                                             minor=rng.randint(0, 99), build=n, models=models, vendor=vendor))
                z.writestr('drv%02d/dev.sys' % i, os.urandom(256))


def inventory_call(devices, infs):
    rng = random.Random(devices)
    hardware = []
    for d in range(devices):
        n = rng.randrange(infs)
        vendor, device = 0x1000 + n // 50, (n % 50) * 4 + rng.randrange(4)
        hardware.append({'device': {'description': 'Device %d' % d,
                                    'hardwareIds': '%s&SUBSYS_%08X&REV_01, %s&SUBSYS_%08X, %s' % (
                                        device_ids(vendor, device), d, device_ids(vendor, device), d, device_ids(vendor, device)),
                                    'compatibleIds': 'PCI\\VEN_%04X&CC_020000, PCI\\VEN_%04X&CC_0200' % (vendor, vendor),
                                    'manufacturer': 'Vendor', 'class': 'Net'},
                         'driver': {'description': 'Old', 'providerName': 'Old', 'date': xmlrpc.client.DateTime('20040101T00:00:00'),
                                    'version': '1.0.0.0', 'matchingDeviceId': device_ids(vendor, device)}})
    params = {'sessionId': None, 'systemId': 'bench', 'osVersion': 'W7x64', 'hostName': 'BENCH', 'systemLCID': 1033,
              'userLCID': 1033, 'memorySize': 8192, 'drivesInfo': [], 'sysInfo': {}, 'hardware': hardware}
    return zlib.compress(xmlrpc.client.dumps((params,), 'kelto.checkDrivers', allow_none=True).encode())


def http_post(host, port, path, body, extra=b''):
    return (b'POST %s HTTP/1.0\r\nConnection: keep-alive\r\nContent-Encoding: deflate\r\n'
            b'Content-Type: text/xml; charset=UTF-8\r\nContent-Length: %d\r\nHost: %s:%d\r\n\r\n' % (
                path.encode(), len(body), host.encode(), port)) + body


def agent_address(i):
    """A loopback address of its own for agent i: the service's per-peer limits see as many hosts."""
    return '127.20.%d.%d' % (i // 250, i % 250 + 1)


async def exchange(host, port, request, source='127.0.0.1', tls=None):
    reader, writer = await asyncio.open_connection(host, port, local_addr=(source, 0), ssl=tls)
    writer.write(request)
    await writer.drain()
    data = await reader.read(-1) if b'Connection: close' in request else await read_response(reader)
    writer.close()
    return data


async def read_response(reader):
    head = await reader.readuntil(b'\r\n\r\n')
    length = int(re.search(rb'Content-Length: (\d+)', head, re.I).group(1))
    return head + await reader.readexactly(length)


def self_signed_context(folder):
    """A certificate for 127.0.0.1 made now, and a client context that trusts only it."""
    cert, key = os.path.join(folder, 'cert.pem'), os.path.join(folder, 'key.pem')
    subprocess.run(['openssl', 'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
                    '-days', '1', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1,DNS:127.0.0.1',
                    '-keyout', key, '-out', cert], check=True, capture_output=True)
    return ['--port', 'off', '--tls-port', '0', '--tls-cert', cert, '--tls-key', key], ssl.create_default_context(cafile=cert)


def rss_mb(pid):
    with open('/proc/%d/status' % pid) as f:
        return int(re.search(r'VmRSS:\s+(\d+)', f.read()).group(1)) / 1024


async def run(args):
    root = tempfile.mkdtemp(prefix='kelto-bench-')
    try:
        started = time.time()
        build_catalogue(os.path.join(root, 'catalogue'), args.infs)
        print('catalogue: %d INF files built in %.1f s' % (args.infs, time.time() - started))
        started = time.time()
        listen, tls = self_signed_context(root) if args.tls else (['--port', '0'], None)
        proc = subprocess.Popen([args.binary, '--data-dir', os.path.join(root, 'data'),
                                 '--catalogue', os.path.join(root, 'catalogue'), '--releases', os.path.join(root, 'none'),
                                 '--hold-timeout', '600', '--threads', str(args.threads)] + listen,
                                stdout=subprocess.PIPE, stderr=open(os.path.join(root, 'service.log'), 'w'), text=True)
        line = proc.stdout.readline()
        base = re.match(r'listening on (https?://\S+)', line).group(1)
        print('service: %s ready in %.1f s (catalogue loaded), %.1f MB resident' % (
            base, time.time() - started, rss_mb(proc.pid)))
        host, port = urllib.parse.urlsplit(base).hostname, urllib.parse.urlsplit(base).port

        async def exchange_with_service(request, source='127.0.0.1'):
            return await exchange(host, port, request, source, tls)

        try:
            check = http_post(host, port, '/xmlsearch/checkdrivers', inventory_call(args.devices, args.infs))
            reply = await exchange_with_service(check)
            session = re.search(rb'<string>([0-9a-f]{32})</string>', reply).group(1).decode()
            offers = urllib.request.urlopen(base + '/driversearch/id/' + session, context=tls).read().count(
                b'name="offer"')
            print('inventory: %d devices, %d offers' % (args.devices, offers))

            # Each held call has a session of its own: one device, so its selection offers one package.
            started = time.time()
            small = http_post(host, port, '/xmlsearch/checkdrivers', inventory_call(1, args.infs))
            gate = asyncio.Semaphore(64)

            async def new_session(i):
                async with gate:
                    reply = await exchange_with_service(small, agent_address(i))
                return re.search(rb'<string>([0-9a-f]{32})</string>', reply).group(1).decode()

            sessions = await asyncio.gather(*(new_session(i) for i in range(args.held)))
            print('sessions: %d made in %.1f s' % (len(sessions), time.time() - started))
            updates = [http_post(host, port, '/xmlsearch/updatedrivers', zlib.compress(xmlrpc.client.dumps(
                ({'sessionId': s, 'systemId': 'bench'},), 'kelto.updateDrivers').encode())) for s in sessions]
            held = []
            for i in range(0, args.held, 500):  # open in waves so the listen backlog keeps up
                held += [asyncio.ensure_future(exchange_with_service(updates[j], agent_address(j)))
                         for j in range(i, min(i + 500, args.held))]
                await asyncio.sleep(0.05)
            await asyncio.sleep(2)
            open_calls = sum(not h.done() for h in held)
            rss = rss_mb(proc.pid)
            print('held: %d of %d calls open; service resident memory %.1f MB (aim: under 320 MB)' % (open_calls, args.held, rss))

            latencies = []
            for _ in range(args.calls):
                t = time.perf_counter()
                reply = await exchange_with_service(check)
                latencies.append((time.perf_counter() - t) * 1000)
                assert b'sessionId' in reply, reply[:200]
            latencies.sort()
            pick = lambda q: latencies[min(len(latencies) - 1, int(q * len(latencies)))]
            print('checkDrivers while held: %d calls, p50 %.1f ms, p90 %.1f ms, p99 %.1f ms, max %.1f ms (aim: p99 under 50 ms)' % (
                len(latencies), pick(0.5), pick(0.9), pick(0.99), latencies[-1]))
            # The service's own log times each request from its last byte read to its last byte written.
            with open(os.path.join(root, 'service.log')) as log:
                inside = sorted(float(m.group(1)) for m in re.finditer(r'checkdrivers" 200 \d+ ([\d.]+)ms', log.read()))
            pick = lambda q: inside[min(len(inside) - 1, int(q * len(inside)))]
            print('  of which inside the service: p50 %.1f ms, p90 %.1f ms, p99 %.1f ms' % (pick(0.5), pick(0.9), pick(0.99)))

            form = urllib.parse.urlencode([('offer', '0'), ('action', 'install')]).encode()
            t = time.perf_counter()

            async def select(i):
                async with gate:
                    await exchange_with_service(b'POST /driversearch/id/%s HTTP/1.0\r\nConnection: close\r\n'
                                   b'Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n'
                                   % (sessions[i].encode(), len(form)) + form, agent_address(i))

            await asyncio.gather(*(select(i) for i in range(args.held)))
            replies = await asyncio.gather(*held, return_exceptions=True)
            answered = sum(1 for r in replies if isinstance(r, bytes) and b'<name>url</name>' in r)
            print('selection: %d of %d held calls answered with the package in %.2f s' % (answered, args.held, time.perf_counter() - t))
            return 0 if answered == args.held and open_calls == args.held else 1
        finally:
            proc.send_signal(signal.SIGTERM)
            proc.wait(timeout=30)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--binary', required=True)
    parser.add_argument('--held', type=int, default=10000)
    parser.add_argument('--infs', type=int, default=10000)
    parser.add_argument('--devices', type=int, default=300)
    parser.add_argument('--calls', type=int, default=300)
    parser.add_argument('--threads', type=int, default=2)
    parser.add_argument('--tls', action='store_true', help='everything over HTTPS')
    args = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    if args.held + 100 > hard:
        sys.exit('need %d open files, the limit is %d' % (args.held + 100, hard))
    sys.exit(asyncio.run(run(args)))


if __name__ == '__main__':
    main()
