"""A loopback TCP relay in front of kelto-service that keeps every byte the clients sent, so a run can show and
check the requests exactly as the agent put them on the wire."""
import socket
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
    def __init__(self):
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
        return 'http://127.0.0.1:%d' % self.port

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
        try:
            service = socket.create_connection(self.upstream, timeout=10)
            service.settimeout(None)
        except OSError:
            client.close()
            return

        def pump(source, sink, keep, rewrite=None):
            try:
                while True:
                    chunk = source.recv(65536)
                    if not chunk:
                        sink.shutdown(socket.SHUT_WR)
                        return
                    keep(chunk)
                    sink.sendall(rewrite(chunk) if rewrite else chunk)
            except OSError:
                # One side went away abruptly (an agent that exits mid-call): let the other side see it too.
                for s in (source, sink):
                    try:
                        s.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass

        up = threading.Thread(target=pump, args=(client, service, record.sent.extend), daemon=True)
        up.start()
        pump(service, client, lambda chunk: None, self.rewrite_replies)
        up.join()
        client.close()
        service.close()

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
