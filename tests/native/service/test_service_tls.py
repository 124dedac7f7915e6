"""kelto-service over HTTPS, with Python's ssl and xmlrpc.client and curl as the independent peers; certificates from
a throwaway CA made with the openssl command line for each run."""
import contextlib
import os
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse
import xmlrpc.client

from kelto_harness.service import (ACME_DEVICE, ServiceProcess, build_catalogue, build_releases, exchange, get,
                                   inventory, loads, read_until_closed, rpc, service_binary, submit, wait_until)
from kelto_harness.update_run.certificates import make_ca, make_certificate


class TlsTest(unittest.TestCase):
    """A service with the certificate for 127.0.0.1 and localhost; extra: its further options."""
    extra = ()

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix='kelto-service-tls-')
        cls.certs = os.path.join(cls.root, 'certs')
        os.makedirs(cls.certs)
        make_ca(cls.certs, 'ca')
        make_certificate(cls.certs, 'good', 'ca', ['127.0.0.1', 'localhost'])
        cls.ca = os.path.join(cls.certs, 'ca.pem')
        cls.context = ssl.create_default_context(cafile=cls.ca)
        build_catalogue(os.path.join(cls.root, 'catalogue'))
        build_releases(os.path.join(cls.root, 'releases'))
        cls.service = ServiceProcess(cls.root, extra=('--tls-port', '0', '--tls-cert', cls.cert('good'),
                                                      '--tls-key', cls.key('good')) + cls.extra).start()
        cls.tls = cls.service.tls_base
        cls.tls_address = urllib.parse.urlsplit(cls.tls)

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()
        shutil.rmtree(cls.root, ignore_errors=True)

    @classmethod
    def cert(cls, name):
        return os.path.join(cls.certs, name + '.pem')

    @classmethod
    def key(cls, name):
        return os.path.join(cls.certs, name + '.key')

    def call(self, path, method, params):
        """The answer to one XML-RPC call made by xmlrpc.client through TLS."""
        with xmlrpc.client.ServerProxy(self.tls + path, context=self.context, allow_none=True) as proxy:
            return getattr(proxy, method)(params)

    def new_session(self):
        return self.call('/xmlsearch/checkdrivers', 'kelto.checkDrivers', inventory([ACME_DEVICE]))['sessionId']

    def tls_socket(self, source='127.0.0.1', **options):
        raw = socket.create_connection((self.tls_address.hostname, self.tls_address.port), 10, (source, 0))
        return self.context.wrap_socket(raw, server_hostname='127.0.0.1', **options)

    def client_hello(self):
        """The first flight of a TLS client, as bytes."""
        incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        client = self.context.wrap_bio(incoming, outgoing, server_hostname='127.0.0.1')
        with self.assertRaises(ssl.SSLWantReadError):
            client.do_handshake()
        return outgoing.read()

    def curl(self, url):
        """(status, body) of a GET with curl, trusting only the throwaway CA."""
        result = subprocess.run(['curl', '-sS', '--cacert', self.ca, '-o', '-', '-w', '\n%{http_code}', url],
                                capture_output=True, timeout=30, check=True)
        body, _, status = result.stdout.rpartition(b'\n')
        return int(status), body

    def s_client(self, version, inputs, then=None):
        """What openssl s_client prints on a connection of the given TLS version that sends inputs, a moment apart,
        then runs then, and ends when the service ends the connection."""
        client = subprocess.Popen(['openssl', 's_client', '-brief', version, '-CAfile', self.ca, '-connect',
                                   '127.0.0.1:%d' % self.tls_address.port], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        try:
            for data in inputs:
                time.sleep(0.5)
                client.stdin.write(data)
                client.stdin.flush()
            time.sleep(0.5)
            if then:
                then()
            client.wait(timeout=10)
            return client.stdout.read()
        finally:
            if client.poll() is None:
                client.kill()
                client.wait()
            client.stdin.close()
            client.stdout.close()

    def status_over_tls(self, source):
        """The status of a page fetched over TLS from source; None when the connection is refused."""
        try:
            return get(self.tls + '/', source=source, context=self.context, timeout=5)[0]
        except OSError:
            return None

    def logged(self, text):
        return wait_until(lambda: any(text in line for line in self.service.log))


class HttpsOnly(TlsTest):
    """--port off: the bound https:// address is what the service hands out."""
    extra = ('--port', 'off')

    def held_update(self, session, results):
        results.append(self.call('/xmlsearch/updatedrivers', 'kelto.updateDrivers',
                                 {'sessionId': session, 'systemId': '{0A1B}'}))

    def test_a_driver_session_runs_over_https_and_hands_out_https_addresses(self):
        self.assertEqual(self.service.base, self.tls)
        session = self.new_session()
        status, page = self.curl(self.tls + '/driversearch/id/' + session)
        self.assertEqual(status, 200)
        self.assertIn(b'Acme Gigabit Adapter', page)

        results = []
        held = threading.Thread(target=self.held_update, args=(session, results))
        held.start()
        time.sleep(0.3)
        self.assertTrue(held.is_alive(), 'updateDrivers must wait for the selection')
        self.assertEqual(submit(self.tls, session, 'install', [0], context=self.context)[0], 200)
        held.join(10)
        files = results[0]['files']
        self.assertEqual(files[0]['url'], self.tls + '/packages/acme%20net.zip')
        with open(os.path.join(self.root, 'catalogue', 'acme net.zip'), 'rb') as original:
            self.assertEqual(self.curl(files[0]['url']), (200, original.read()))

        releases = self.call('/xmlsearch/updatesoftware', 'kelto.updateSoftware', {'sessionId': None, 'systemId': 'X'})
        self.assertEqual(releases['files']['KeltoAgent.exe'], self.tls + '/releases/KeltoAgent.exe')
        self.assertEqual(get(releases['files']['KeltoAgent.exe'], context=self.context), (200, b'MZ new agent'))

    def test_a_client_that_leaves_a_held_call_is_noticed_with_or_without_close_notify(self):
        for leave in ('close_notify', 'fin'):
            session = self.new_session()
            before = sum('client left while held' in line for line in self.service.log)
            body = xmlrpc.client.dumps(({'sessionId': session, 'systemId': 'X'},), 'kelto.updateDrivers').encode()
            stream = self.tls_socket()
            stream.sendall(b'POST /xmlsearch/updatedrivers HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n'
                           % len(body) + body)
            time.sleep(0.3)
            if leave == 'close_notify':
                stream.settimeout(2)
                with contextlib.suppress(OSError):  # sent; the service closes without answering it
                    stream.unwrap()
            else:
                stream.close()
            self.assertTrue(wait_until(
                lambda: sum('client left while held' in line for line in self.service.log) > before), leave)
            stream.close()

    def test_a_key_update_while_held_is_no_request_and_the_call_is_answered(self):
        session = self.new_session()
        # On one line: s_client reads commands from the start of a line.
        body = xmlrpc.client.dumps(({'sessionId': session, 'systemId': 'X'},), 'kelto.updateDrivers')
        body = body.replace('\n', '').encode()
        request = (b'POST /xmlsearch/updatedrivers HTTP/1.1\r\nHost: x\r\nConnection: close\r\n'
                   b'Content-Length: %d\r\n\r\n' % len(body) + body)
        # s_client sends a TLS 1.3 KeyUpdate for a line that is just "k".
        output = self.s_client('-tls1_3', [request, b'k\n'],
                               lambda: self.assertEqual(submit(self.tls, session, 'install', [0],
                                                               context=self.context)[0], 200))
        self.assertIn(b'KEYUPDATE', output)
        self.assertIn(b'\r\n\r\n<?xml', output)
        self.assertIn(self.tls.encode() + b'/packages/acme%20net.zip', output)

    def test_renegotiation_is_refused(self):
        # s_client asks to renegotiate a TLS 1.2 connection for a line that is just "R".
        output = self.s_client('-tls1_2', [b'R\n'])
        self.assertIn(b'RENEGOTIATING', output)
        self.assertIn(b'no renegotiation', output)
        self.assertEqual(self.curl(self.tls + '/')[0], 200)

    def test_a_reply_that_ends_the_connection_ends_with_close_notify(self):
        stream = self.tls_socket(suppress_ragged_eofs=False)
        stream.sendall(b'GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n')
        reply = read_until_closed(stream)  # raises SSLEOFError on an end without close_notify
        stream.close()
        self.assertTrue(reply.startswith(b'HTTP/1.1 200 OK\r\n'), reply[:100])

    def test_plain_http_to_the_https_port_gets_400_and_the_service_serves_on(self):
        reply = exchange(self.tls, b'GET / HTTP/1.1\r\nHost: x\r\n\r\n')
        self.assertTrue(reply.startswith(b'HTTP/1.1 400 Bad Request\r\n'), reply)
        self.assertTrue(reply.endswith(b'\r\n\r\nThis port speaks HTTPS only\n'), reply)
        self.assertEqual(self.curl(self.tls + '/')[0], 200)

    def test_a_broken_handshake_is_closed_and_logged(self):
        hello_with_garbage = b'\x16\x03\x01\x00\x40\x01\x00\x00\x3c' + b'\xff' * 60
        self.assertFalse(exchange(self.tls, hello_with_garbage).startswith(b'HTTP'))
        # Failed handshakes are logged at most every few seconds: this is the first in this service.
        self.assertTrue(self.logged('TLS handshake with 127.0.0.1:'))
        old = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        old.load_verify_locations(self.ca)
        old.maximum_version = ssl.TLSVersion.TLSv1_1
        old.minimum_version = ssl.TLSVersion.TLSv1
        with self.assertRaises(ssl.SSLError):
            get(self.tls + '/', context=old)
        self.assertEqual(self.curl(self.tls + '/')[0], 200)


class HttpsBesideHttp(TlsTest):
    extra = ('--max-connections-per-peer', '4', '--trusted-proxy', '127.0.0.9')

    def test_both_listeners_serve_and_plain_http_stays_the_default_address(self):
        self.assertTrue(self.service.base.startswith('http://'))
        self.assertEqual(self.curl(self.tls + '/')[0], 200)
        self.assertEqual(get(self.service.base + '/')[0], 200)
        status, body = rpc(self.tls, '/xmlsearch/updatesoftware', 'kelto.updateSoftware', {'sessionId': None},
                           context=self.context)
        self.assertEqual(loads(body)['files']['KeltoAgent.exe'], self.service.base + '/releases/KeltoAgent.exe')

    def test_a_tls_hello_to_the_http_port_gets_400_and_the_service_serves_on(self):
        reply = exchange(self.service.base, self.client_hello())
        self.assertTrue(reply.startswith(b'HTTP/1.1 400 Bad Request\r\n'), reply)
        plain = urllib.parse.urlsplit(self.service.base)
        with self.assertRaises(ssl.SSLError):
            get('https://%s:%d/' % (plain.hostname, plain.port), context=self.context)
        self.assertEqual(get(self.service.base + '/')[0], 200)

    def test_one_address_gets_its_share_of_connections_on_both_listeners_together(self):
        plain = urllib.parse.urlsplit(self.service.base)
        idle = [socket.create_connection((plain.hostname, plain.port), 5, ('127.0.0.6', 0)) for _ in range(2)]
        idle += [self.tls_socket('127.0.0.6') for _ in range(2)]
        try:
            time.sleep(0.3)
            with self.assertRaises(OSError):  # closed before the handshake: an ssl error or a reset
                self.tls_socket('127.0.0.6').sendall(b'GET / HTTP/1.1\r\n\r\n')
            self.assertEqual(get(self.service.base + '/', source='127.0.0.6')[0], 503)
            self.assertEqual(get(self.tls + '/', source='127.0.0.7', context=self.context)[0], 200)
        finally:
            for s in idle:
                s.close()
        self.assertTrue(wait_until(lambda: self.status_over_tls('127.0.0.6') == 200))

    def test_a_trusted_proxy_is_not_capped_over_https(self):
        idle = [self.tls_socket('127.0.0.9') for _ in range(6)]
        try:
            self.assertEqual(get(self.tls + '/', source='127.0.0.9', context=self.context)[0], 200)
        finally:
            for s in idle:
                s.close()

    def test_a_client_that_never_answers_close_notify_does_not_keep_its_connection(self):
        silent = []
        for _ in range(4):
            stream = self.tls_socket('127.0.0.8')
            stream.sendall(b'GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n')
            silent.append(stream)  # never read, never closed
        try:
            self.assertTrue(wait_until(lambda: self.status_over_tls('127.0.0.8') == 200))
        finally:
            for s in silent:
                s.close()


class Handshakes(TlsTest):
    extra = ('--trusted-proxy', '127.0.0.9')

    def test_one_address_gets_a_few_handshakes_at_once(self):
        def hello(source):
            raw = socket.create_connection((self.tls_address.hostname, self.tls_address.port), 5, (source, 0))
            raw.sendall(self.client_hello())  # and never the client's second flight: the handshake stays open
            return raw

        held = []
        try:
            for _ in range(8):
                held.append(hello('127.0.0.11'))
                held[-1].recv(1)  # the server's hello: this handshake is under way
            refused = hello('127.0.0.11')
            refused.settimeout(5)
            with contextlib.suppress(ConnectionResetError):
                self.assertEqual(read_until_closed(refused), b'')
            refused.close()
            self.assertTrue(self.logged('TLS handshake refused: 127.0.0.11:'))
            self.assertEqual(self.status_over_tls('127.0.0.12'), 200)
            self.assertEqual(get(self.tls + '/', source='127.0.0.9', context=self.context)[0], 200)  # a proxy
        finally:
            for s in held:
                s.close()
        self.assertTrue(wait_until(lambda: self.status_over_tls('127.0.0.11') == 200))


class CertificateReload(TlsTest):
    def served_certificate(self):
        with self.tls_socket() as stream:
            return stream.getpeercert(binary_form=True)

    def certificate_in(self, name):
        with open(self.cert(name)) as pem:
            text = pem.read()
        return ssl.PEM_cert_to_DER_cert(text[text.index('-----BEGIN CERTIFICATE-----'):])

    def reload_with(self, certificate, key, logged):
        shutil.copy(self.cert(certificate), self.cert('good'))
        shutil.copy(self.key(key), self.key('good'))
        before = sum(logged in line for line in self.service.log)
        self.service.proc.send_signal(signal.SIGHUP)
        self.assertTrue(wait_until(lambda: sum(logged in line for line in self.service.log) > before), logged)

    def test_sighup_gives_new_handshakes_a_renewed_certificate_and_a_held_call_survives(self):
        shutil.copy(self.cert('good'), self.cert('first'))
        self.assertEqual(self.served_certificate(), self.certificate_in('first'))
        session = self.new_session()
        results = []
        held = threading.Thread(target=lambda: results.append(self.call(
            '/xmlsearch/updatedrivers', 'kelto.updateDrivers', {'sessionId': session, 'systemId': 'X'})))
        held.start()
        time.sleep(0.3)

        make_certificate(self.certs, 'renewed', 'ca', ['127.0.0.1', 'localhost'])
        self.reload_with('renewed', 'renewed', 'TLS: certificate %s read again' % self.cert('good'))
        self.assertEqual(self.served_certificate(), self.certificate_in('renewed'))

        # A key of another certificate: the renewed pair stays, and the log says why.
        self.reload_with('first', 'ca', 'TLS: keeping the current certificate: --tls-key')
        self.assertEqual(self.served_certificate(), self.certificate_in('renewed'))

        self.assertTrue(held.is_alive(), 'the held call must outlive the reloads')
        self.assertEqual(submit(self.tls, session, 'install', [0], context=self.context)[0], 200)
        held.join(10)
        self.assertEqual(results[0]['files'][0]['url'], self.service.base + '/packages/acme%20net.zip')


class HttpsHoldTimeout(TlsTest):
    extra = ('--port', 'off', '--hold-timeout', '1')

    def test_a_held_call_nobody_answers_gets_the_empty_reply_over_https(self):
        session = self.new_session()
        status, body = rpc(self.tls, '/xmlsearch/updatedrivers', 'kelto.updateDrivers',
                           {'sessionId': session, 'systemId': 'X'}, context=self.context)
        self.assertEqual((status, body), (200, b''))
        self.assertEqual(self.curl(self.tls + '/')[0], 200)


class StartUp(unittest.TestCase):
    def test_a_certificate_and_key_that_cannot_serve_stop_the_start(self):
        folder = tempfile.mkdtemp(prefix='kelto-service-tls-start-')
        try:
            make_ca(folder, 'ca')
            make_certificate(folder, 'good', 'ca', ['127.0.0.1'])
            make_certificate(folder, 'other', 'ca', ['127.0.0.1'])
            path = lambda name: os.path.join(folder, name)  # noqa: E731
            subprocess.run(['openssl', 'pkey', '-in', path('good.key'), '-aes256', '-passout', 'pass:x', '-out',
                            path('encrypted.key')], check=True, capture_output=True)
            cases = [
                ('good.pem', 'other.key', 'does not belong to the certificate'),
                ('good.pem', 'missing.key', 'cannot be read'),
                ('missing.pem', 'good.key', 'cannot be read'),
                ('good.key', 'good.key', 'not a PEM certificate chain'),
                ('good.pem', 'ca.pem', 'not an unencrypted PEM private key'),
                ('good.pem', 'encrypted.key', 'not an unencrypted PEM private key'),
            ]
            with open(path('good.key')) as f:
                key_lines = [line for line in f.read().splitlines() if '-----' not in line]
            for cert, key, message in cases:
                result = subprocess.run([service_binary(), '--port', '0', '--data-dir', path('data'), '--tls-port',
                                         '0', '--tls-cert', path(cert), '--tls-key', path(key)],
                                        capture_output=True, text=True, timeout=30, stdin=subprocess.DEVNULL)
                self.assertEqual(result.returncode, 1, (cert, key, result.stderr))
                self.assertIn(message, result.stderr, (cert, key))
                self.assertEqual(result.stdout, '', (cert, key))
                for line in key_lines:
                    self.assertNotIn(line, result.stderr)
            self.assertFalse(os.path.exists(path('data')), 'nothing is opened before the certificate is checked')
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def test_the_tls_options_go_together(self):
        cases = [
            (['--tls-cert', 'a.pem'], '--tls-cert and --tls-key go together'),
            (['--tls-port', '8443'], '--tls-port needs --tls-cert and --tls-key'),
            (['--port', 'off'], '--port off leaves nothing to listen on'),
            (['--port', '9000', '--tls-port', '9000', '--tls-cert', 'a', '--tls-key', 'b'], 'a port of its own'),
            (['--address', '0.0.0.0', '--port', 'off', '--tls-cert', 'a', '--tls-key', 'b'],
             '--public-url https://drivers.example.lan:8443'),
        ]
        for args, message in cases:
            result = subprocess.run([service_binary()] + args, capture_output=True, text=True, timeout=30)
            self.assertEqual(result.returncode, 2, args)
            self.assertIn(message, result.stderr, args)


if __name__ == '__main__':
    unittest.main()
