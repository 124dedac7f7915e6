#!/usr/bin/python3
"""TLS servers on 127.0.0.1 for the agent's HTTPS tests under Wine, run as a ctest fixture.

start DIR: makes a throwaway CA (DIR/ca.der, for the Wine prefix's trusted roots) and certificates signed by it,
           then serves HTTPS on one port per certificate and plain HTTP on one more, and writes
           "GOOD WRONG_HOST EXPIRED UNTRUSTED PLAIN" (the ports) to DIR/state once all listen:
             GOOD       a certificate for 127.0.0.1 and localhost
             WRONG_HOST one for other.example only
             EXPIRED    one for 127.0.0.1 that ran out in 2020
             UNTRUSTED  one for 127.0.0.1 from a CA that is never trusted
           Every server answers GET /file with FILE_SIZE bytes, GET /to-http with a redirect to the plain port's
           /file, and a POST with its body reversed. After each connection it appends one line to DIR/log:
           "<server> <bytes of application data received>" (0 when the client sent nothing after the handshake).
stop DIR: the servers stop within a second; they also stop by themselves after ten minutes.
"""
import os
import socket
import ssl
import sys
import threading

from kelto_harness import fixture_peer
from kelto_harness.update_run.certificates import LOOPBACK_NAMES, make_ca, make_certificate

FILE_SIZE = 300000
SERVERS = ("good", "wrong-host", "expired", "untrusted", "plain")


def file_bytes():
    return bytes((i * 7 + i // 256) % 256 for i in range(FILE_SIZE))


def make_certificates(directory):
    make_ca(directory, "ca")
    make_ca(directory, "other-ca")
    make_certificate(directory, "good", "ca", list(LOOPBACK_NAMES))
    make_certificate(directory, "wrong-host", "ca", ["other.example"])
    make_certificate(directory, "expired", "ca", list(LOOPBACK_NAMES), "20200201000000Z")
    make_certificate(directory, "untrusted", "other-ca", list(LOOPBACK_NAMES))


def read_request(stream):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = stream.recv(65536)
        if not chunk:
            return data, None
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(body) < length:
        chunk = stream.recv(65536)
        if not chunk:
            break
        body += chunk
    return data[:len(head) + 4] + body, (head, body)


def answer(stream, request, plain_port):
    head, body = request
    target = head.split(b" ")[1]
    if head.startswith(b"POST"):
        reply, status = body[::-1], b"200 OK"
    elif target == b"/file":
        reply, status = file_bytes(), b"200 OK"
    elif target == b"/to-http":
        location = b"http://127.0.0.1:%d/file" % plain_port
        stream.sendall(b"HTTP/1.1 302 Found\r\nLocation: " + location + b"\r\nContent-Length: 0\r\n\r\n")
        return
    else:
        reply, status = b"", b"404 Not Found"
    stream.sendall(b"HTTP/1.1 " + status + b"\r\nContent-Length: %d\r\n\r\n" % len(reply) + reply)


def serve_connection(name, connection, context, plain_port, log, lock):
    received = 0
    try:
        connection.settimeout(20)
        stream = context.wrap_socket(connection, server_side=True) if context else connection
        raw, request = read_request(stream)
        received = len(raw)
        if request:
            answer(stream, request, plain_port)
        if context:
            try:
                stream.unwrap()
            except (OSError, ssl.SSLError):
                pass
    except (OSError, ssl.SSLError, ValueError):
        pass
    finally:
        connection.close()
        with lock:
            with open(log, "a") as f:
                f.write("%s %d\n" % (name, received))


def serve(directory):
    listeners = {}
    contexts = {}
    for name in SERVERS:
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(16)
        listener.settimeout(0.5)
        listeners[name] = listener
        if name != "plain":
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(os.path.join(directory, name + ".pem"), os.path.join(directory, name + ".key"))
            contexts[name] = context
    plain_port = listeners["plain"].getsockname()[1]
    log = os.path.join(directory, "log")
    lock = threading.Lock()
    fixture_peer.publish(directory, " ".join(str(listeners[n].getsockname()[1]) for n in SERVERS))

    def accept_loop(name):
        alive = fixture_peer.Lifetime(directory)
        while alive:
            try:
                connection, _ = listeners[name].accept()
            except socket.timeout:
                continue
            threading.Thread(target=serve_connection, daemon=True,
                             args=(name, connection, contexts.get(name), plain_port, log, lock)).start()

    threads = [threading.Thread(target=accept_loop, args=(n,)) for n in SERVERS]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


if __name__ == "__main__":
    sys.exit(fixture_peer.run(__file__, "the TLS peer", "tls_peer.py start|stop DIR", 0, make_certificates, serve,
                              stale=("log",)))
