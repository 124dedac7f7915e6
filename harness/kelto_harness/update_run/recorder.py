"""A loopback relay in front of kelto-service that keeps every byte the clients sent, so a run can show and
check the requests exactly as the agent put them on the wire. Over HTTPS it ends the agent's TLS with the
service's certificate and speaks TLS again to the service, keeping the bytes in between."""
import select
import socket
import ssl
import threading


class Connection:
    def __init__(self):
        self.sent = bytearray()  # client to service

    def requests(self):
        """The HTTP requests of this connection: (request line, headers as [(name, value)], body)."""
        data, out = bytes(self.sent), []
        while data:
            head, sep, rest = data.partition(b'\r\n\r\n')
            if not sep:
                break
            lines = head.decode('latin-1').split('\r\n')
            headers = [tuple(part.strip() for part in line.split(':', 1)) for line in lines[1:] if ':' in line]
            length = int(next((v for k, v in headers if k.lower() == 'content-length'), '0'))
            out.append((lines[0], headers, rest[:length]))
            data = rest[length:]
        return out


class Recorder:
    def __init__(self, server_context=None, upstream_context=None):
        """server_context: the TLS the agent meets (None: plain HTTP); upstream_context: the TLS spoken to the
        service (None: plain HTTP)."""
        self.server_context, self.upstream_context = server_context, upstream_context
        self.upstream = None  # (host, port) of the service, set before the first client comes
        # A man in the middle, for tests: bytes -> bytes of the same length, applied to each chunk of the replies.
        self.rewrite_replies = None
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(('127.0.0.1', 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        self.connections = []
        self.lock = threading.Lock()
        self.running = True
        threading.Thread(target=self._accept, daemon=True).start()

    @property
    def base(self):
        return '%s://127.0.0.1:%d' % ('https' if self.server_context else 'http', self.port)

    def _accept(self):
        while self.running:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            record = Connection()
            with self.lock:
                self.connections.append(record)
            threading.Thread(target=self._relay, args=(client, record), daemon=True).start()

    def _relay(self, client, record):
        service = None
        try:
            client.settimeout(10)
            if self.server_context:
                client = self.server_context.wrap_socket(client, server_side=True)
            service = socket.create_connection(self.upstream, timeout=10)
            if self.upstream_context:
                service = self.upstream_context.wrap_socket(service, server_hostname=self.upstream[0])
        except OSError:
            for s in (client, service):
                if s:
                    s.close()
            return
        # One thread per connection moves both directions: a TLS socket must not be read and written at once from
        # two threads. Non-blocking reads, since a readable TLS socket may hold no application data yet (a ticket).
        routes = {client: (service, record.sent.extend, None), service: (client, None, self.rewrite_replies)}
        for s in routes:
            s.setblocking(False)
        while self._move(routes):
            pass
        # Either side ending (an agent that exits mid-call, a service that closes) ends the other too.
        for s in (client, service):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()

    @staticmethod
    def _move(routes):
        """Moves what one side has to the other; False once a side has closed or failed."""
        ready = [s for s in routes if isinstance(s, ssl.SSLSocket) and s.pending()]
        if not ready:
            ready, _, _ = select.select(list(routes), [], [])
        for source in ready:
            sink, keep, rewrite = routes[source]
            try:
                chunk = source.recv(65536)
            except (ssl.SSLWantReadError, ssl.SSLWantWriteError, BlockingIOError):
                continue
            except OSError:
                return False
            if not chunk:
                return False
            if keep:
                keep(chunk)
            try:
                sink.setblocking(True)
                sink.sendall(rewrite(chunk) if rewrite else chunk)
                sink.setblocking(False)
            except OSError:
                return False
        return True

    def requests(self):
        """Every request so far, by connection in arrival order: (request line, headers, body)."""
        with self.lock:
            connections = list(self.connections)
        out = []
        for c in connections:
            out.extend(c.requests())
        return out

    def stop(self):
        self.running = False
        self.listener.close()
