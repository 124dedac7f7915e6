#!/usr/bin/env python3
"""kelto-service attacked as on a hostile LAN, on loopback: each attack runs against a fresh service and prints what
it measured now beside what the service did before it had its limits ("before: ..."). Then the attacks that already
held are run again and must still hold. Other loopback addresses (127.x.y.z) stand in for other hosts.

Reported, not asserted; exits non-zero only when an attack shows an outright failure (a normal request not answered,
a limit not applied, a check of the list that held failing).

Usage: service_attacks.py --binary build/release/service/kelto-service [--only NAME ...] [--quick]
"""
import argparse
import asyncio
import http.client
import multiprocessing
import os
import re
import resource
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import xmlrpc.client
import zlib

from service_load import build_catalogue, inventory_call

INFS = 200  # catalogue size: 4 devices per INF, vendors 0x1000 + n / 50
failures = []


def report(name, now, before):
    print('  %-44s %s' % (name + ':', now))
    if before:
        print('  %-44s before: %s' % ('', before))


def check(condition, what):
    if not condition:
        failures.append(what)
        print('  FAILED: ' + what)
    return condition


class Service:
    def __init__(self, binary, catalogue, extra=()):
        self.root = tempfile.mkdtemp(prefix='kelto-attack-')
        self.data = os.path.join(self.root, 'data')
        self.log_path = os.path.join(self.root, 'service.log')
        self.args = [binary, '--port', '0', '--data-dir', self.data, '--catalogue', catalogue,
                     '--releases', os.path.join(self.root, 'none'), '--hold-timeout', '600'] + list(extra)
        self.proc = None

    def start(self):
        self.proc = subprocess.Popen(self.args, stdout=subprocess.PIPE, stderr=open(self.log_path, 'a'), text=True)
        line = self.proc.stdout.readline()
        self.base = re.match(r'listening on (http://\S+)', line).group(1)
        parts = urllib.parse.urlsplit(self.base)
        self.host, self.port = parts.hostname, parts.port
        return self

    def stop(self, kill=False):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL if kill else signal.SIGTERM)
            self.proc.wait(timeout=30)
        if self.proc:
            self.proc.stdout.close()

    def close(self):
        self.stop()
        shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()

    def log(self):
        with open(self.log_path, errors='replace') as f:
            return f.read().splitlines()

    def rss_mb(self):
        with open('/proc/%d/status' % self.proc.pid) as f:
            return int(re.search(r'VmRSS:\s+(\d+)', f.read()).group(1)) / 1024

    def peak_mb(self):
        with open('/proc/%d/status' % self.proc.pid) as f:
            return int(re.search(r'VmHWM:\s+(\d+)', f.read()).group(1)) / 1024

    def reset_peak(self):
        with open('/proc/%d/clear_refs' % self.proc.pid, 'w') as f:
            f.write('5')

    def cpu_seconds(self):
        with open('/proc/%d/stat' % self.proc.pid) as f:
            fields = f.read().rsplit(')', 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf('SC_CLK_TCK')

    def data_mb(self):
        return sum(os.path.getsize(os.path.join(self.data, n)) for n in os.listdir(self.data)) / (1024 * 1024)


# --- requests -----------------------------------------------------------------------------------------------------
def request(service, method, path, body=None, headers=None, source='127.0.0.1', timeout=60):
    connection = http.client.HTTPConnection(service.host, service.port, timeout=timeout, source_address=(source, 0))
    try:
        connection.request(method, path, body=body, headers=headers or {})
        response = connection.getresponse()
        return response.status, response.read()
    finally:
        connection.close()


def call(method, params):
    return zlib.compress(xmlrpc.client.dumps((params,), method, allow_none=True).encode())


def rpc(service, path, body, source='127.0.0.1', timeout=60):
    return request(service, 'POST', path, body, {'Content-Encoding': 'deflate'}, source, timeout)


def fault_or_none(body):
    try:
        xmlrpc.client.loads(body)
    except xmlrpc.client.Fault as fault:
        return fault.faultCode, fault.faultString
    return None


def new_session(service, source='127.0.0.1', devices=1):
    status, body = rpc(service, '/xmlsearch/checkdrivers', inventory_call(devices, INFS), source)
    return xmlrpc.client.loads(body)[0][0]['sessionId']


def raw_http(service, data, source='127.0.0.1', timeout=10):
    with socket.create_connection((service.host, service.port), timeout, (source, 0)) as s:
        s.sendall(data)
        reply = b''
        try:
            while chunk := s.recv(65536):
                reply += chunk
        except (ConnectionResetError, socket.timeout):
            pass
        return reply


def status_of(reply):
    match = re.match(rb'HTTP/1\.[01] (\d{3})', reply)
    return int(match.group(1)) if match else None


class Observer:
    """A normal client on another address, in a process of its own so the attacker's load in this one cannot slow it:
    GET / every 0.2 s and a small kelto.checkDrivers every second, worst times kept."""

    def __init__(self, service, source='127.200.0.1'):
        self.service, self.source = service, source
        self.stopped = multiprocessing.Event()
        self.figures = multiprocessing.Array('d', 5)  # GET worst, GETs, call worst, calls, failures

    def start(self):
        self.process = multiprocessing.Process(target=self.run, daemon=True)
        self.process.start()

    def run(self):
        body = inventory_call(20, INFS)
        last_check = 0
        while not self.stopped.is_set():
            self.note(0, lambda: request(self.service, 'GET', '/', source=self.source))
            if time.time() - last_check >= 1:
                last_check = time.time()
                self.note(2, lambda: rpc(self.service, '/xmlsearch/checkdrivers', body, self.source))
            self.stopped.wait(0.2)

    def note(self, slot, action):
        started = time.perf_counter()
        try:
            status, _ = action()
            failed = status != 200
        except OSError:
            failed = True
        with self.figures.get_lock():
            self.figures[slot] = max(self.figures[slot], 60.0 if failed else time.perf_counter() - started)
            self.figures[slot + 1] += 1
            self.figures[4] += failed

    def finish(self, name, calls_must_be_fast=True):
        """calls_must_be_fast: False where the attack itself is many heavy calls, which share the workers with it."""
        self.stopped.set()
        self.process.join(90)
        get_worst, gets, check_worst, checks, failed = self.figures[:]
        report(name + ', a normal client meanwhile', 'GET / worst %.3f s over %d, kelto.checkDrivers worst %.3f s over '
               '%d, %d failed' % (get_worst, gets, check_worst, checks, failed), None)
        check(failed == 0 and get_worst < 1 and (check_worst < 1 or not calls_must_be_fast),
              name + ': a normal client was not answered within a second')


def raise_own_descriptor_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    return hard


# --- the attacks ----------------------------------------------------------------------------------------------------
async def hold_many(service, sessions, total, source, budget):
    """total kelto.updateDrivers calls from one address, spread over sessions, as many open at once as budget allows;
    counts what became of them after a while."""
    outcomes = {'still held': 0, 'empty reply (replaced)': 0, '503': 0, 'reset or closed unanswered': 0}
    gate = asyncio.Semaphore(budget)
    bodies = [call('kelto.updateDrivers', {'sessionId': s, 'systemId': 'x'}) for s in sessions]

    async def one(i):
        async with gate:
            body = bodies[i % len(bodies)]
            try:
                reader, writer = await asyncio.open_connection(service.host, service.port, local_addr=(source, 0))
            except OSError:
                outcomes['reset or closed unanswered'] += 1
                return
            try:
                writer.write(b'POST /xmlsearch/updatedrivers HTTP/1.0\r\nContent-Encoding: deflate\r\n'
                             b'Content-Length: %d\r\n\r\n' % len(body) + body)
                reply = await asyncio.wait_for(reader.read(-1), 8)
                code = status_of(reply)
                if code == 503:
                    outcomes['503'] += 1
                elif b'faultCode' in reply:
                    text = 'fault "%s"' % fault_or_none(reply.split(b'\r\n\r\n', 1)[1])[1]
                    outcomes[text] = outcomes.get(text, 0) + 1
                elif code == 200:
                    outcomes['empty reply (replaced)'] += 1
                else:
                    outcomes['reset or closed unanswered'] += 1
            except asyncio.TimeoutError:
                outcomes['still held'] += 1
            except OSError:
                outcomes['reset or closed unanswered'] += 1
            finally:
                writer.close()

    await asyncio.gather(*(one(i) for i in range(total)))
    return outcomes


def attack_held_calls(binary, catalogue, quick):
    print('Held calls from one host')
    total = 2000 if quick else 20000
    budget = min(total, raise_own_descriptor_limit() - 500)
    for spread in (1, 1000):
        with Service(binary, catalogue) as service:
            sessions = [new_session(service, '127.9.0.1') for _ in range(spread)]
            observer = Observer(service)
            observer.start()
            started = time.time()
            outcomes = asyncio.run(hold_many(service, sessions, total, '127.9.0.1', budget))
            elapsed = time.time() - started
            refused_lines = [l for l in service.log() if 'accept failed' in l]
            report('%d calls for %d session(s)' % (total, spread),
                   ', '.join('%s %d' % kv for kv in outcomes.items() if kv[1]) + ' (in %.1f s); "accept failed" '
                   'logged %d times; service %.1f MB' % (elapsed, len(refused_lines), service.rss_mb()),
                   '"accept failed: Too many open files" logged 942 times, GET / timed out after 40 s' if spread == 1
                   else None)
            observer.finish('%d calls for %d session(s)' % (total, spread))
            check(not refused_lines, 'held calls: the service ran out of descriptors')


async def slow_clients(service, connections, seconds, source):
    """connections clients that dribble a request head a byte a second and come back as soon as they are closed."""
    reconnects = 0
    deadline = time.time() + seconds

    async def one():
        nonlocal reconnects
        while time.time() < deadline:
            try:
                reader, writer = await asyncio.open_connection(service.host, service.port, local_addr=(source, 0))
            except OSError:
                await asyncio.sleep(0.1)
                continue
            try:
                for byte in b'GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ' + b'a' * 100:
                    if time.time() >= deadline:
                        break
                    writer.write(bytes([byte]))
                    await writer.drain()
                    await asyncio.sleep(1)
            except OSError:
                pass
            finally:
                writer.close()
            reconnects += 1

    await asyncio.gather(*(one() for _ in range(connections)))
    return reconnects


def attack_slow_reconnecting_clients(binary, catalogue, quick):
    print('Slow clients from one host that reconnect when closed')
    with Service(binary, catalogue) as service:
        observer = Observer(service)
        observer.start()
        reconnects = asyncio.run(slow_clients(service, 2000, 5 if quick else 15, '127.9.0.2'))
        report('2000 slow clients', '%d reconnects; service %.1f MB' % (reconnects, service.rss_mb()),
               'a normal GET waited 12.5 s')
        observer.finish('2000 slow clients')


def attack_crash_report_flood(binary, catalogue, quick):
    print('Crash report and feedback flood')
    retention = 64 * 1024 * 1024
    with Service(binary, catalogue, ['--retention-size', str(retention)]) as service:
        with socket.create_connection((service.host, service.port), 10, ('127.9.1.1', 0)) as s:
            s.sendall(b'POST /feedback HTTP/1.1\r\nContent-Type: text/html\r\nContent-Length: 16777216\r\n\r\n' +
                      os.urandom(65536))
            status = status_of(s.recv(4096))
        report('one 16 MiB crash report', 'HTTP %s on its head, the body never read' % status, 'accepted and stored')
        check(status == 413, 'a 16 MiB crash report was not refused')

        report_body = os.urandom(1024 * 1024 - 64)
        hosts = 8 if quick else 40
        accepted = refused = 0
        started = time.time()

        def flood(host):
            nonlocal accepted, refused
            for _ in range(30):
                code, _ = request(service, 'POST', '/feedback', report_body, {'Content-Type': 'text/html'},
                                  '127.9.2.%d' % host)
                if code == 200:
                    accepted += 1
                else:
                    refused += 1

        senders = [threading.Thread(target=flood, args=(h + 1,)) for h in range(hosts)]
        for s in senders:
            s.start()
        for s in senders:
            s.join()
        elapsed = time.time() - started
        db = sqlite3.connect(os.path.join(service.data, 'kelto-service.sqlite'))
        kept = db.execute('SELECT COUNT(*), SUM(length(body)) FROM crash_reports').fetchone()
        db.close()
        files = ', '.join('%s %.1f' % (name.replace('kelto-service.sqlite', 'database'), os.path.getsize(
            os.path.join(service.data, name)) / (1024 * 1024)) for name in sorted(os.listdir(service.data)))
        report('1 MiB reports, 30 from each of %d hosts' % hosts,
               '%d accepted, %d refused (429) in %.1f s; %d reports kept (%.1f MiB); data/ %.1f MiB (%s), '
               'retention size %d MiB' % (accepted, refused, elapsed, kept[0], (kept[1] or 0) / (1024 * 1024),
                                          service.data_mb(), files, retention // (1024 * 1024)),
               'data/ grew by 545 MB in 52 s')
        check(service.data_mb() <= retention / (1024 * 1024) + 16, 'crash reports: data/ beyond its retention size')

        session = new_session(service)
        started = time.time()
        statuses = [request(service, 'POST', '/feedback/id/' + session, b'rating=5&comment=spam',
                            {'Content-Type': 'application/x-www-form-urlencoded'}, '127.9.3.1')[0] for _ in range(2000)]
        report('2000 feedback posts for one session', '%d accepted, %d refused in %.1f s' % (
            statuses.count(200), len(statuses) - statuses.count(200), time.time() - started),
            '2,000 accepted in 2.3 s')
        check(statuses.count(200) <= 3, 'feedback: the per-session limit was not applied')


def device_listing(count):
    """A kelto.checkDrivers call listing count small devices, each matching a driver of the catalogue."""
    devices = []
    for d in range(count):
        n = d % INFS
        devices.append('<value><struct><member><name>device</name><value><struct><member><name>hardwareIds</name>'
                       '<value><string>PCI\\VEN_%04X&amp;DEV_%04X</string></value></member></struct></value></member>'
                       '</struct></value>' % (0x1000 + n // 50, (n % 50) * 4))
    document = ('<?xml version="1.0"?><methodCall><methodName>kelto.checkDrivers</methodName><params><param><value>'
                '<struct><member><name>osVersion</name><value><string>W7x64</string></value></member><member><name>'
                'hardware</name><value><array><data>' + ''.join(devices) + '</data></array></value></member></struct>'
                '</value></param></params></methodCall>')
    return zlib.compress(document.encode(), 9)


def attack_huge_device_listing(binary, catalogue, quick):
    print('kelto.checkDrivers listing 120,989 matching devices')
    body = device_listing(120989)
    with Service(binary, catalogue) as service:
        observer = Observer(service)
        observer.start()
        service.reset_peak()
        before_rss, cpu = service.rss_mb(), service.cpu_seconds()
        started = time.perf_counter()
        status, reply = rpc(service, '/xmlsearch/checkdrivers', body)
        elapsed = time.perf_counter() - started
        fault = fault_or_none(reply)
        time.sleep(1.5)
        report('one call (%d KB deflated)' % (len(body) // 1024),
               'fault %s in %.2f s, %.2f s of CPU; peak %.0f MB, %.0f MB kept afterwards (%.0f MB before)' % (
                   fault, elapsed, service.cpu_seconds() - cpu, service.peak_mb(), service.rss_mb(), before_rss),
               '6.8-12.6 s of CPU on an I/O thread, 542 MB peak, 418 MB kept afterwards, 40 MB stored for 24 h, '
               'a 49 MB selection page')
        check(fault is not None and fault[0] == 6, 'the huge device listing was not refused')
        for parallel, before in ((2, 'a normal GET waited 8.6 s'), (8, 'peak 1,087 MB')):
            service.reset_peak()
            started = time.perf_counter()
            threads = [threading.Thread(target=rpc, args=(service, '/xmlsearch/checkdrivers', body, '127.9.4.%d' % i))
                       for i in range(parallel)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            elapsed = time.perf_counter() - started
            time.sleep(1.5)
            report('%d such calls at once' % parallel, 'all answered in %.2f s; peak %.0f MB, %.0f MB kept' % (
                elapsed, service.peak_mb(), service.rss_mb()), before)
        # Inside the size cap the device cap answers; the largest listing that cap lets through, every device with a
        # newer driver, meets the offer cap.
        for devices, name in ((60000, '60,000 matching devices (14 MB inflated)'),
                              (4096, '4096 matching devices (the device cap)')):
            service.reset_peak()
            started = time.perf_counter()
            status, reply = rpc(service, '/xmlsearch/checkdrivers', device_listing(devices))
            elapsed = time.perf_counter() - started
            time.sleep(1.5)
            report(name, 'fault %s in %.2f s; peak %.0f MB, %.0f MB kept' % (
                fault_or_none(reply), elapsed, service.peak_mb(), service.rss_mb()), None)
        observer.finish('huge device listings', calls_must_be_fast=False)


def attack_echoed_input(binary, catalogue, quick):
    print('Input echoed in faults and log lines')
    with Service(binary, catalogue) as service:
        document = lambda method: zlib.compress(b'<?xml version="1.0"?><methodCall><methodName>' + method +
                                                b'</methodName><params/></methodCall>', 9)
        body = document(b'A' * (16 * 1024 * 1024))
        status, reply = rpc(service, '/xmlsearch/checkdrivers', body)
        report('a 16 MB method name (%d KB deflated)' % (len(body) // 1024), 'a %d byte fault' % len(reply),
               'a 16 MB fault reply')
        big = document(b'B' * (60 * 1024 * 1024))
        started = time.perf_counter()
        rpc(service, '/xmlsearch/checkdrivers?' + 'q' * 15000, big)
        longest = max(len(line) for line in service.log())
        report('a %d KB request' % (len(big) // 1024), 'answered in %.2f s; longest log line %d bytes' % (
            time.perf_counter() - started, longest), 'a 60 MB log line in 20.7 s')
        check(longest < 2048, 'a log line is not bounded')
        status, reply = rpc(service, '/xmlsearch/checkdrivers', document(b'kelto.\xff\xfe\xc0\xafcheck'))
        try:
            well_formed = 'yes: ' + repr(fault_or_none(reply)[1])
        except Exception as error:  # expat's complaint
            well_formed = 'NO: %s' % error
        report('invalid UTF-8 in the method name', 'fault well-formed XML? ' + well_formed,
               'echoed into a fault that is no longer well-formed XML')
        check(well_formed.startswith('yes'), 'a fault is not well-formed XML')


def attack_wildcard_address(binary, catalogue, quick):
    print('Start-up')
    result = subprocess.run([binary, '--address', '0.0.0.0', '--port', '0', '--catalogue', catalogue],
                            capture_output=True, text=True, timeout=30)
    report('--address 0.0.0.0 without --public-url', 'exit %d: %s' % (result.returncode, result.stderr.strip()),
           'hands out http://0.0.0.0:PORT/... to agents')
    check(result.returncode == 2, 'a wildcard address without --public-url was not refused')


def attack_http_framing(binary, catalogue, quick):
    print('HTTP framing')
    with Service(binary, catalogue) as service:
        malformed = [b'\x00\x01garbage\r\n\r\n', b'GET / HTTP/9\r\n\r\n', b'GET / HTTP/1.1\r\nBad Header: x\r\n\r\n',
                     b'POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n']
        statuses = [status_of(raw_http(service, m)) for m in malformed]
        report('%d malformed requests' % len(malformed), 'answered %s' % statuses, 'closed without a 400')
        check(statuses == [400] * len(malformed), 'a malformed request did not get 400')
        reply = raw_http(service, b'POST /feedback HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n'
                                  b'5\r\nhello\r\n0\r\n\r\n')
        report('Transfer-Encoding: gzip, chunked', 'answered %s' % status_of(reply), 'read as chunked')
        check(status_of(reply) == 501, '"gzip, chunked" was not refused')


# --- what held before and must keep holding -----------------------------------------------------------------------
def held_path_traversal(service):
    paths = ['/packages/../../etc/passwd', '/packages/..%2f..%2fetc%2fpasswd', '/packages/%2e%2e/%2e%2e/etc/passwd',
             '/packages/..%252f..%252fetc/passwd', '/packages/....//....//etc/passwd', '/packages/..\\..\\etc\\passwd',
             '/packages/%2e%2e%5c%2e%2e%5cetc%5cpasswd', '/packages//etc/passwd', '/packages/%2fetc%2fpasswd',
             '/packages/pkg00000.zip/../../etc/passwd', '/packages/pkg00000.zip%00.txt', '/packages/.%2e/.%2e/etc/passwd',
             '/releases/../../etc/passwd', '/releases/..%2f..%2fetc%2fpasswd', '/releases/%2e%2e%2f%2e%2e%2fetc%2fpasswd',
             '/releases//etc/passwd', '/releases/..%c0%af..%c0%afetc/passwd', '/releases/%c0%ae%c0%ae/etc/passwd',
             '/driversearch/id/../../../etc/passwd', '/feedback/id/..%2f..%2fetc%2fpasswd',
             '/packages/%2e%2e%2f%2e%2e%2f%2e%2e%2fproc%2fself%2fenviron']
    statuses = [status_of(raw_http(service, b'GET %s HTTP/1.1\r\nConnection: close\r\n\r\n' % p.encode()))
                for p in paths]
    report('%d path traversal variants' % len(paths), 'answered %s' % sorted(set(statuses)), 'all 404')
    check(set(statuses) <= {400, 404}, 'a path traversal was answered with a file')


def held_smuggling(service):
    variants = [
        b'POST /feedback HTTP/1.1\r\nContent-Length: 6\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\nG',
        b'POST /feedback HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 4\r\n\r\n5c\r\nGPOST / HTTP/1.1\r\n',
        b'POST /feedback HTTP/1.1\r\nTransfer-Encoding: xchunked\r\n\r\nGET /smuggled HTTP/1.1\r\n\r\n',
        b'POST /feedback HTTP/1.1\r\nTransfer-Encoding : chunked\r\n\r\n0\r\n\r\n',
        b'POST /feedback HTTP/1.1\r\nContent-Length: 4\r\nContent-Length: 5\r\n\r\nabcde',
        b'POST /feedback HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n\r\n0\r\n\r\n',
    ]
    outcomes = []
    for v in variants:
        reply = raw_http(service, v)
        outcomes.append(status_of(reply))
    smuggled = any('/smuggled' in line for line in service.log())
    report('%d request smuggling variants' % len(variants), 'answered %s, then closed; smuggled request served: %s' % (
        outcomes, smuggled), 'closed cleanly')
    check(not smuggled and None not in outcomes, 'a smuggling variant was not refused')


def held_large_heads_and_bodies(service):
    head = raw_http(service, b'GET / HTTP/1.1\r\nX-Big: ' + b'h' * 20000 + b'\r\n\r\n')
    body = raw_http(service, b'POST /xmlsearch/checkdrivers HTTP/1.1\r\nContent-Length: 17000000\r\n\r\n' + b'b' * 65536)
    report('20 KB head, 17 MB body', 'answered %s, %s' % (status_of(head), status_of(body)), '413 and 413')
    check(status_of(head) == 413 and status_of(body) == 413, 'a large head or body was not refused with 413')


async def slowloris(service, total, seconds):
    sockets = []
    for i in range(total):
        try:
            reader, writer = await asyncio.open_connection(service.host, service.port,
                                                           local_addr=('127.10.%d.%d' % (i // 100, i % 100 + 1), 0))
            writer.write(b'GET / HTTP/1.1\r\n')
            sockets.append(writer)
        except OSError:
            pass
    await asyncio.sleep(seconds)
    for w in sockets:
        w.close()
    return len(sockets)


def held_slowloris(service, quick):
    total = 1000 if quick else 5000
    observer = Observer(service)
    observer.start()
    result = {}
    thread = threading.Thread(target=lambda: result.update(open=asyncio.run(slowloris(service, total, 5))))
    thread.start()
    time.sleep(4)
    rss = service.rss_mb()
    thread.join()
    report('%d slowloris connections (100 per host)' % total, '%d open, service %.1f MB' % (result['open'], rss),
           '5,000 held at 25 MB RSS with normal GETs at 8-83 ms')
    observer.finish('slowloris')


def held_zlib_bomb(service):
    bomb = zlib.compress(b'\0' * (1024 * 1024 * 1024), 9)
    started = time.perf_counter()
    status, reply = rpc(service, '/xmlsearch/checkdrivers', bomb)
    report('zlib bomb (%d KB inflating to 1 GiB)' % (len(bomb) // 1024), 'fault %s in %.2f s' % (
        fault_or_none(reply), time.perf_counter() - started), 'fault in 2.4 s')
    check(fault_or_none(reply) is not None, 'the zlib bomb was not refused')


def held_deep_nesting(service):
    depth = 100000
    document = (b'<?xml version="1.0"?><methodCall><methodName>kelto.checkDrivers</methodName><params><param>' +
                b'<value><array><data>' * depth + b'</data></array></value>' * depth + b'</param></params></methodCall>')
    status, reply = rpc(service, '/xmlsearch/checkdrivers', zlib.compress(document))
    report('%d nested arrays' % depth, 'fault %s' % (fault_or_none(reply),), 'fault')
    check(fault_or_none(reply) is not None and service.proc.poll() is None, 'deep nesting was not refused')


def held_injection(service):
    evil = "x'); DROP TABLE sessions;--<script>alert(1)</script>"
    params = {'sessionId': None, 'systemId': evil, 'osVersion': 'W7x64', 'hostName': evil, 'hardware': [
        {'device': {'description': evil, 'hardwareIds': 'PCI\\VEN_1000&DEV_0000'}}]}
    status, body = rpc(service, '/xmlsearch/checkdrivers', call('kelto.checkDrivers', params))
    session = xmlrpc.client.loads(body)[0][0]['sessionId']
    page = request(service, 'GET', '/driversearch/id/' + session)[1].decode()
    db = sqlite3.connect(os.path.join(service.data, 'kelto-service.sqlite'))
    stored = db.execute('SELECT host_name FROM sessions WHERE id = ?', (session,)).fetchone()[0]
    db.close()
    ok = stored == evil and '<script>' not in page and '&lt;script&gt;' in page
    report('SQL and HTML injection', 'stored verbatim and escaped on the page: %s' % ok, 'stored verbatim and escaped')
    check(ok, 'injected text was not stored verbatim or not escaped')


def held_sigkill(binary, catalogue, quick):
    rounds = 3 if quick else 10
    service = Service(binary, catalogue)
    acknowledged = []
    try:
        for _ in range(rounds):
            service.start()
            stop = threading.Event()

            def load(source):
                while not stop.is_set():
                    try:
                        acknowledged.append(new_session(service, source, devices=20))
                    except (OSError, http.client.HTTPException, xmlrpc.client.Error):
                        return

            workers = [threading.Thread(target=load, args=('127.11.0.%d' % i,)) for i in range(1, 5)]
            for w in workers:
                w.start()
            time.sleep(1)
            service.stop(kill=True)
            stop.set()
            for w in workers:
                w.join()
        db = sqlite3.connect(os.path.join(service.data, 'kelto-service.sqlite'))
        integrity = db.execute('PRAGMA integrity_check').fetchone()[0]
        stored = {row[0] for row in db.execute('SELECT id FROM sessions')}
        db.close()
    finally:
        service.close()
    lost = [s for s in acknowledged if s not in stored]
    report('%d SIGKILLs under load' % rounds, 'integrity %s, %d sessions acknowledged, %d lost' % (
        integrity, len(acknowledged), len(lost)), 'integrity ok, nothing acknowledged lost')
    check(integrity == 'ok' and not lost, 'SIGKILL lost data or broke the database')


def held_full_cycles(service, quick):
    cycles = 300 if quick else 1500
    form = {'Content-Type': 'application/x-www-form-urlencoded'}
    samples = []
    for i in range(cycles):
        source = '127.12.%d.%d' % (i // 200, i % 200 + 1)  # the feedback limits are per address
        session = new_session(service, source, devices=5)
        held = {}
        waiter = threading.Thread(target=lambda: held.update(reply=rpc(service, '/xmlsearch/updatedrivers', call(
            'kelto.updateDrivers', {'sessionId': session, 'systemId': 'x'}), source)))
        waiter.start()
        request(service, 'GET', '/driversearch/id/' + session, source=source)
        request(service, 'POST', '/driversearch/id/' + session, b'offer=0&offer=1&action=install', form, source)
        waiter.join(30)
        request(service, 'POST', '/feedback/id/' + session, b'rating=5&comment=fine', form, source)
        if i % (cycles // 10) == 0:
            samples.append(service.rss_mb())
    samples.append(service.rss_mb())
    report('%d full cycles' % cycles, 'service RSS %s MB' % ', '.join('%.1f' % s for s in samples),
           '1,500 cycles at a flat 11.9 MB')


def what_held(binary, catalogue, quick):
    print('What held before, again')
    with Service(binary, catalogue) as service:
        held_path_traversal(service)
        held_smuggling(service)
        held_large_heads_and_bodies(service)
        held_slowloris(service, quick)
        held_zlib_bomb(service)
        held_deep_nesting(service)
        held_injection(service)
    with Service(binary, catalogue) as service:
        held_full_cycles(service, quick)
    held_sigkill(binary, catalogue, quick)


ATTACKS = {
    'held': attack_held_calls,
    'slow': attack_slow_reconnecting_clients,
    'reports': attack_crash_report_flood,
    'devices': attack_huge_device_listing,
    'echo': attack_echoed_input,
    'startup': attack_wildcard_address,
    'http': attack_http_framing,
    'what-held': what_held,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--binary', required=True)
    parser.add_argument('--only', nargs='*', choices=sorted(ATTACKS), help='run only these attacks')
    parser.add_argument('--quick', action='store_true', help='smaller loads, for a first look')
    args = parser.parse_args()
    raise_own_descriptor_limit()
    work = tempfile.mkdtemp(prefix='kelto-attack-catalogue-')
    try:
        catalogue = os.path.join(work, 'catalogue')
        build_catalogue(catalogue, INFS)
        for name, attack in ATTACKS.items():
            if not args.only or name in args.only:
                attack(os.path.abspath(args.binary), catalogue, args.quick)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print('%d failed: %s' % (len(failures), '; '.join(failures)))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
