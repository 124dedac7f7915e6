"""Pieces of a small kelto-service cluster for tests and benchmarks: HAProxy configured from the sample in
samples/cluster, and a TCP relay whose connections can be cut, standing in for a network between an instance and
its database."""
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time

from kelto_harness import REPO
from kelto_harness.pg_cluster import free_port

SAMPLE_CONFIG = os.path.join(REPO, 'samples', 'cluster', 'haproxy.cfg')


class HaproxyProcess:
    """HAProxy on a free loopback port with the sample configuration, its servers replaced by the given ports."""

    def __init__(self, server_ports, port=None, maxconn=2000):
        """maxconn: connections in all, within what the descriptor limit allows (HAProxy needs two per call)."""
        self.port = port or free_port()
        with open(SAMPLE_CONFIG) as f:
            config = f.read()
        config = re.sub(r'(?m)^(\s*)bind .*$', r'\g<1>bind 127.0.0.1:%d' % self.port, config)
        config = re.sub(r'(?m)^\s*server .*\n', '', config)
        config = config.rstrip('\n') + '\n' + ''.join(
            '    server kelto%d 127.0.0.1:%d\n' % (i + 1, port) for i, port in enumerate(server_ports))
        if maxconn:
            config = re.sub(r'(?m)^(\s*)maxconn \d+$', r'\g<1>maxconn %d' % maxconn, config)
        self.config = config
        self.dir = tempfile.mkdtemp(prefix='kelto-haproxy-')
        self.config_file = os.path.join(self.dir, 'haproxy.cfg')
        with open(self.config_file, 'w') as f:
            f.write(config)
        self.proc = None
        self.base = 'http://127.0.0.1:%d' % self.port

    def start(self):
        self.proc = subprocess.Popen(['haproxy', '-db', '-f', self.config_file], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, text=True)
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                socket.create_connection(('127.0.0.1', self.port), 1).close()
                return self
            except OSError:
                if self.proc.poll() is not None:
                    raise RuntimeError('haproxy did not start: ' + self.proc.stderr.read())
                time.sleep(0.05)
        raise RuntimeError('haproxy did not listen')

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)
        if self.proc:
            self.proc.stderr.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class CuttableRelay:
    """Relays a loopback port to target_port. cut() drops every relayed connection and refuses new ones until
    restore()."""

    def __init__(self, target_port):
        self.target_port = target_port
        self.port = free_port()
        self.lock = threading.Lock()
        self.sockets = []
        self.listener = None
        self.restore()

    def restore(self):
        self.listener = socket.create_server(('127.0.0.1', self.port))
        threading.Thread(target=self._accept, args=(self.listener,), daemon=True).start()

    def cut(self):
        self.listener.shutdown(socket.SHUT_RDWR)
        self.listener.close()
        with self.lock:
            for s in self.sockets:
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                s.close()
            self.sockets = []

    def _accept(self, listener):
        while True:
            try:
                client, _ = listener.accept()
                upstream = socket.create_connection(('127.0.0.1', self.target_port))
            except OSError:
                return
            with self.lock:
                self.sockets += [client, upstream]
            threading.Thread(target=self._pump, args=(client, upstream), daemon=True).start()
            threading.Thread(target=self._pump, args=(upstream, client), daemon=True).start()

    @staticmethod
    def _pump(source, destination):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                destination.sendall(data)
        except OSError:
            pass
        for s in (source, destination):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
