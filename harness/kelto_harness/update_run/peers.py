"""The peers of a run, all on loopback: kelto-service, an anonymous read-only FTP server for the mirrored
packages, and a stand-in service that answers every call with a fault."""
import http.server
import logging
import os
import threading
import time
import urllib.parse
import warnings

from kelto_harness.service import RunningService


class Service(RunningService):
    """kelto-service on a free port, over HTTPS alone with tls (certificates.LoopbackCertificates), else over plain
    HTTP; its request log (standard error) is kept in memory and in a file."""

    def __init__(self, binary, root, catalogue, releases, log_path, hold_timeout=900, extra=(), tls=None):
        listen = (['--port', 'off', '--tls-port', '0', '--tls-cert', tls.certificate, '--tls-key', tls.key] if tls
                  else ['--port', '0'])
        args = [binary] + listen + ['--data-dir', os.path.join(root, 'data'), '--catalogue', catalogue,
                                    '--releases', releases, '--hold-timeout', str(hold_timeout)] + list(extra)
        super().__init__(args, log_path=log_path)

    @property
    def port(self):
        return urllib.parse.urlsplit(self.base).port


class FtpServer:
    """pyftpdlib serving one folder read-only to anonymous users; remembers every file it sent."""

    def __init__(self, folder):
        with warnings.catch_warnings():  # it imports modules that Python 3.12 drops
            warnings.simplefilter('ignore', DeprecationWarning)
            from pyftpdlib.authorizers import DummyAuthorizer
            from pyftpdlib.handlers import FTPHandler
            from pyftpdlib.servers import ThreadedFTPServer

        # With a handler of its own the server leaves the root logger alone and says nothing.
        quiet = logging.getLogger('pyftpdlib')
        quiet.addHandler(logging.NullHandler())
        quiet.propagate = False
        self.sent = []
        sent = self.sent

        class Handler(FTPHandler):
            def on_file_sent(self, file):
                sent.append((time.time(), os.path.relpath(file, folder), os.path.getsize(file)))

        authorizer = DummyAuthorizer()
        authorizer.add_anonymous(folder, perm='elr')
        Handler.authorizer = authorizer
        Handler.passive_ports = None
        Handler.masquerade_address = None
        self.server = ThreadedFTPServer(('127.0.0.1', 0), Handler)
        self.port = self.server.socket.getsockname()[1]
        self.thread = threading.Thread(target=self.server.serve_forever, kwargs={'timeout': 0.2}, daemon=True)
        self.thread.start()

    @property
    def base(self):
        return 'ftp://127.0.0.1:%d' % self.port

    def stop(self):
        self.server.close_all()
        self.thread.join(10)


class FaultService:
    """Answers every XML-RPC call with one fault, as a service in trouble would; over TLS with tls (an
    ssl.SSLContext), else plain HTTP."""

    def __init__(self, code, text, tls=None):
        body = ('<?xml version="1.0"?><methodResponse><fault><value><struct>'
                '<member><name>faultCode</name><value><int>%d</int></value></member>'
                '<member><name>faultString</name><value><string>%s</string></value></member>'
                '</struct></value></fault></methodResponse>' % (code, text)).encode()
        self.requests = []
        requests = self.requests

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                requests.append(self.path)
                self.rfile.read(int(self.headers.get('Content-Length', '0')))
                self.send_response(200)
                self.send_header('Content-Type', 'text/xml')
                self.send_header('Content-Length', str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
        self.port = self.server.server_address[1]
        self.scheme = 'https' if tls else 'http'
        if tls:
            # The handshake happens in the connection's own thread, so one stalled client blocks no other.
            self.server.socket = tls.wrap_socket(self.server.socket, server_side=True, do_handshake_on_connect=False)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    @property
    def base(self):
        return '%s://127.0.0.1:%d' % (self.scheme, self.port)

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def closed_port():
    """A loopback port nobody listens on: a service that is down."""
    import socket
    s = socket.socket()
    s.bind(('127.0.0.1', 0))
    port = s.getsockname()[1]
    s.close()
    return port
