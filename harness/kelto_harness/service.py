"""Starts kelto-service on a free loopback port and talks to it the way the agent does.

Every request can come from another loopback address (127.0.0.2, ...), which the service's per-peer limits count
as another host. KELTO_TEST_BACKEND=postgresql runs every service on a database of its own in a throwaway PostgreSQL
cluster instead of the SQLite file in its data folder."""
import atexit
import contextlib
import http.client
import os
import re
import resource
import shutil
import signal
import socket
import sqlite3
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse
import xmlrpc.client
import zlib

from kelto_harness import REPO
from kelto_harness.pg_cluster import PostgresCluster

FIXTURES = os.path.join(REPO, 'tests', 'fixtures', 'service')
BACKEND = os.environ.get('KELTO_TEST_BACKEND', 'sqlite')
_cluster = None


def postgres_cluster():
    """The cluster this test process shares, started on first use."""
    global _cluster
    if _cluster is None:
        _cluster = PostgresCluster().start()
        atexit.register(_cluster.stop)
    return _cluster


def database_name(root):
    return re.sub(r'[^a-z0-9_]', '_', os.path.basename(os.path.normpath(root)).lower())


def service_database(root):
    """The --database of the services that keep their state below root: one database per root, so a restarted
    service finds what the one before stored. None for SQLite."""
    if BACKEND != 'postgresql':
        return None
    cluster = postgres_cluster()
    name = database_name(root)
    if not cluster.psql('postgres', "SELECT 1 FROM pg_database WHERE datname = :'name';\n", {'name': name}):
        cluster.create_database(name)
    return cluster.uri(name)


def stored_rows(root, sql, params=()):
    """Runs sql on the state the services below root keep and returns its rows, texts and bytes as bytes. sql marks
    parameters with ?."""
    def as_bytes(value):
        return value.encode() if isinstance(value, str) else value
    if BACKEND == 'postgresql':
        names = {}
        for i, value in enumerate(params):
            names['p%d' % i] = value
        script = re.sub(r'\?', lambda m, n=iter(range(len(params))): ":'p%d'" % next(n), sql) + ';\n'
        rows = postgres_cluster().psql(database_name(root), script, names)
    else:
        db = sqlite3.connect(os.path.join(root, 'data', 'kelto-service.sqlite'))
        try:
            rows = db.execute(sql, params).fetchall()
            db.commit()
        finally:
            db.close()
    return [tuple(as_bytes(v) for v in row) for row in rows]


def service_binary():
    """KELTO_SERVICE_BINARY (ctest sets it), else the native preset's build."""
    binary = os.environ.get('KELTO_SERVICE_BINARY') or os.path.join(REPO, 'build', 'native', 'service', 'kelto-service')
    if not os.path.exists(binary):
        raise RuntimeError('kelto-service is not built at %s (build the native preset, or set KELTO_SERVICE_BINARY)'
                           % binary)
    return binary


def build_catalogue(folder):
    """Packs the INF fixtures as real packages: a zip and a cab, built now with zip and gcab."""
    os.makedirs(folder, exist_ok=True)
    work = tempfile.mkdtemp(prefix='kelto-pkg-')
    try:
        os.makedirs(os.path.join(work, 'acme', 'x64'))
        shutil.copy(os.path.join(FIXTURES, 'acme-net.inf'), os.path.join(work, 'acme', 'x64', 'acmenet.inf'))
        with open(os.path.join(work, 'acme', 'x64', 'acmenet.sys'), 'wb') as f:
            f.write(os.urandom(4096))
        subprocess.run(['zip', '-q', '-r', os.path.join(os.path.abspath(folder), 'acme net.zip'), 'x64'],
                       cwd=os.path.join(work, 'acme'), check=True)
        shutil.copy(os.path.join(FIXTURES, 'generic-net.inf'), os.path.join(work, 'generic.inf'))
        subprocess.run(['gcab', '-c', os.path.join(os.path.abspath(folder), 'generic.cab'), 'generic.inf'],
                       cwd=work, check=True)
    finally:
        shutil.rmtree(work)


def build_releases(folder, exe_bytes=b'MZ new agent', version='1.1'):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, 'KeltoAgent.exe'), 'wb') as f:
        f.write(exe_bytes)
    with open(os.path.join(folder, 'KeltoAgent.exe.sig'), 'wb') as f:
        f.write(b'detached signature')
    with open(os.path.join(folder, 'release.conf'), 'w') as f:
        f.write('# test release\nsoftwareVersion = %s\nminSoftwareVersion = 1.0\nminProtocolVersion = 65549\n'
                'file = KeltoAgent.exe\nfile = KeltoAgent.exe.sig\n' % version)


@contextlib.contextmanager
def stored_write_lock(root):
    """Holds a lock that stalls every write to the stored sessions until the block ends."""
    if BACKEND == 'postgresql':
        cluster = postgres_cluster()
        lock = subprocess.Popen(['psql', '-X', '-q', '-h', '127.0.0.1', '-p', str(cluster.port), '-U', 'kelto',
                                 '-d', database_name(root)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        lock.stdin.write('BEGIN;\nLOCK TABLE sessions IN EXCLUSIVE MODE;\n\\echo locked\n')
        lock.stdin.flush()
        if lock.stdout.readline().strip() != 'locked':
            raise RuntimeError('cannot lock the sessions table')
        try:
            yield
        finally:
            lock.communicate('ROLLBACK;\n', timeout=30)
    else:
        db = sqlite3.connect(os.path.join(root, 'data', 'kelto-service.sqlite'))
        db.execute('BEGIN IMMEDIATE')
        try:
            yield
        finally:
            db.rollback()
            db.close()


class RunningService:
    """kelto-service run with args (the binary first) in a session of its own, so a terminal's Ctrl-C reaches only
    the harness, which stops it. Its request log (standard error) is kept in memory, and in log_path when given.
    descriptors: its RLIMIT_NOFILE (soft and hard), for tests of what it does near it."""

    def __init__(self, args, descriptors=None, log_path=None):
        self.args = args
        self.descriptors = descriptors
        self.log_path = log_path
        self.proc = None
        self.base = None  # the first address it listens on
        self.tls_base = None  # its https:// address, with --tls-cert
        self.log = []

    def start(self):
        limit = self.descriptors
        preexec = (lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))) if limit else None
        self.proc = subprocess.Popen(self.args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                     preexec_fn=preexec, start_new_session=True)
        timer = threading.Timer(30, self.proc.kill)
        timer.start()
        lines = [self.proc.stdout.readline()]
        if '--tls-cert' in self.args and lines[0].startswith('listening on http://'):
            lines.append(self.proc.stdout.readline())  # the https:// address follows
        timer.cancel()
        bases = [m.group(1) for m in (re.match(r'listening on (https?://\S+)', line) for line in lines) if m]
        if len(bases) != len(lines):
            self.proc.kill()
            raise RuntimeError('service did not start: %r %s' % (lines, self.proc.stderr.read()))
        self.base = bases[0]
        self.tls_base = next((base for base in bases if base.startswith('https://')), None)
        threading.Thread(target=self._drain, daemon=True).start()
        return self

    def _drain(self):
        with open(self.log_path or os.devnull, 'a') as out:
            for line in self.proc.stderr:
                self.log.append(line.rstrip('\n'))
                out.write(line)
                out.flush()

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.proc:
            self.proc.stdout.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


class ServiceProcess(RunningService):
    """The service over the catalogue, releases and data below root, on a free loopback port; on the back-end the
    tests run on."""

    def __init__(self, root, hold_timeout=900, extra=(), descriptors=None):
        args = [service_binary(), '--port', '0', '--data-dir', os.path.join(root, 'data'),
                '--catalogue', os.path.join(root, 'catalogue'), '--releases', os.path.join(root, 'releases'),
                '--hold-timeout', str(hold_timeout)] + list(extra)
        database = service_database(root)
        if database:
            args += ['--database', database]
        super().__init__(args, descriptors)
        self.root = root


def wait_until(condition, seconds=10):
    deadline = time.time() + seconds
    while not condition() and time.time() < deadline:
        time.sleep(0.05)
    return condition()


def call_body(method, params):
    """The call as the agent posts it: the XML-RPC text in one zlib stream."""
    return zlib.compress(xmlrpc.client.dumps((params,), method, allow_none=True).encode('utf-8'))


def request(method, url, body=None, headers=None, timeout=30, source='127.0.0.1', context=None):
    """One request on its own connection from the loopback address source; (status, body). An https:// url is
    fetched through TLS with the ssl context given."""
    parts = urllib.parse.urlsplit(url)
    if parts.scheme == 'https':
        connection = http.client.HTTPSConnection(parts.hostname, parts.port, timeout=timeout,
                                                 source_address=(source, 0), context=context)
    else:
        connection = http.client.HTTPConnection(parts.hostname, parts.port, timeout=timeout, source_address=(source, 0))
    try:
        connection.request(method, parts.path + ('?' + parts.query if parts.query else ''), body=body,
                           headers=headers or {})
        response = connection.getresponse()
        return response.status, response.read()
    finally:
        connection.close()


def read_until_closed(stream):
    """What a socket, plain or TLS, receives until the other side ends the connection."""
    data = b''
    while True:
        chunk = stream.recv(65536)
        if not chunk:
            return data
        data += chunk


def exchange(base, data, source='127.0.0.1', timeout=5):
    """Sends raw bytes on a new connection and reads until the service closes it."""
    address = urllib.parse.urlsplit(base)
    with socket.create_connection((address.hostname, address.port), timeout, (source, 0)) as s:
        s.sendall(data)
        return read_until_closed(s)


def post(url, body, headers=None, timeout=30, source='127.0.0.1', context=None):
    return request('POST', url, body, headers, timeout, source, context)


def get(url, timeout=30, source='127.0.0.1', context=None):
    return request('GET', url, timeout=timeout, source=source, context=context)


def rpc(base, path, method, params, timeout=30, source='127.0.0.1', context=None):
    return post(base + path, call_body(method, params),
                {'Content-Encoding': 'deflate', 'Content-Type': 'text/xml; charset=UTF-8'}, timeout, source, context)


def loads(body):
    return xmlrpc.client.loads(body)[0][0]


def fault_of(body):
    try:
        xmlrpc.client.loads(body)
    except xmlrpc.client.Fault as fault:
        return fault.faultCode, fault.faultString
    raise AssertionError('not a fault: %r' % body)


def submit(base, session, action, offers=(), context=None):
    fields = [('offer', str(o)) for o in offers] + [('action', action)]
    return post(base + '/driversearch/id/' + session, urllib.parse.urlencode(fields).encode(),
                {'Content-Type': 'application/x-www-form-urlencoded'}, context=context)


class HeldCall(threading.Thread):
    """A kelto.updateDrivers call on its own thread, as the agent's request thread makes it."""

    def __init__(self, base, session, timeout=60, source='127.0.0.1'):
        super().__init__(daemon=True)
        self.base, self.session, self.timeout, self.source = base, session, timeout, source
        self.status = self.body = self.error = None

    def run(self):
        try:
            self.status, self.body = rpc(self.base, '/xmlsearch/updatedrivers', 'kelto.updateDrivers',
                                         {'sessionId': self.session, 'systemId': '{0A1B}'}, self.timeout, self.source)
        except OSError as error:
            self.error = error


def selection_reply(base, devices, offers):
    """The kelto.updateDrivers reply body after a browser installed the given offers of a new session."""
    status, body = rpc(base, '/xmlsearch/checkdrivers', 'kelto.checkDrivers', inventory(devices))
    session = xmlrpc.client.loads(body)[0][0]['sessionId']
    held = HeldCall(base, session)
    held.start()
    time.sleep(0.2)
    submit(base, session, 'install', offers)
    held.join(10)
    return held.body


def device(description, hardware_ids, compatible_ids=None, driver=None, cls='Net'):
    return {'device': {'description': description, 'hardwareIds': ', '.join(hardware_ids),
                       'compatibleIds': ', '.join(compatible_ids) if compatible_ids else None,
                       'manufacturer': 'Acme', 'class': cls},
            'driver': driver}


def installed(date, version, matching):
    return {'description': 'Installed driver', 'providerName': 'Old Co',
            'date': xmlrpc.client.DateTime(date), 'version': version, 'matchingDeviceId': matching}


def inventory(devices, os_version='W7x64', host='TESTPC', os_info=None):
    call = {'sessionId': None, 'systemId': '{0A1B}', 'osVersion': os_version, 'hostName': host,
            'systemLCID': 1033, 'userLCID': 1033, 'memorySize': 4095, 'drivesInfo': [], 'sysInfo': {},
            'hardware': devices}
    if os_info is not None:
        call['osInfo'] = os_info  # after the described members, as the agent sends it
    return call


def os_info(major, minor, build, architecture, product_type=1, suite_mask=0x100):
    return {'majorVersion': major, 'minorVersion': minor, 'buildNumber': build, 'productType': product_type,
            'suiteMask': suite_mask, 'architecture': architecture}


ACME_DEVICE = device('Acme <Gigabit> & "Co"', ['PCI\\VEN_1234&DEV_0001&SUBSYS_00011234', 'PCI\\VEN_1234&DEV_0001'],
                     ['PCI\\VEN_1234&CC_0200'], installed('20080101T00:00:00', '1.0.0.0', 'PCI\\VEN_1234&DEV_0001'))
FAST_DEVICE = device('Fast NIC', ['PCI\\VEN_1234&DEV_0002&SUBSYS_00011234'])
GENERIC_DEVICE = device('Generic NIC', ['PCI\\VEN_1234&DEV_0001&REV_99'])
UNKNOWN_DEVICE = device('Mystery', ['ACPI\\PNP0C0A'])


class ServiceTestCase(unittest.TestCase):
    """kelto-service over the sample catalogue and releases in a throwaway folder, shared by the tests of a class."""
    hold_timeout = 900
    extra = ()

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix='kelto-service-test-')
        build_catalogue(os.path.join(cls.root, 'catalogue'))
        build_releases(os.path.join(cls.root, 'releases'))
        cls.service = ServiceProcess(cls.root, hold_timeout=cls.hold_timeout, extra=cls.extra).start()
        cls.base = cls.service.base

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()
        shutil.rmtree(cls.root, ignore_errors=True)
