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
import subprocess
import sys
import threading
import time

LIFETIME = 600
FILE_SIZE = 300000
SERVERS = ("good", "wrong-host", "expired", "untrusted", "plain")


def file_bytes():
    return bytes((i * 7 + i // 256) % 256 for i in range(FILE_SIZE))


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def sign(directory, name, ca, extensions, start, end, selfsign=False):
    """Signs name.csr with "openssl ca", the one command that takes any validity period, including a past one."""
    db = os.path.join(directory, name + ".db")
    open(db, "w").close()
    with open(os.path.join(directory, name + ".cnf"), "w") as f:
        f.write("[ca]\ndefault_ca=d\n[d]\ndatabase=%s\nnew_certs_dir=%s\nserial=%s.srl\ndefault_md=sha256\n"
                "policy=p\ncopy_extensions=none\nunique_subject=no\n[p]\ncommonName=supplied\n" % (db, directory, name))
    with open(os.path.join(directory, name + ".srl"), "w") as f:
        f.write("%X\n" % (0x1000 + len(os.listdir(directory))))
    with open(os.path.join(directory, name + ".ext"), "w") as f:
        f.write(extensions)
    signer = ["-selfsign", "-keyfile", name + ".key"] if selfsign else ["-cert", ca + ".pem", "-keyfile", ca + ".key"]
    openssl("ca", "-batch", "-config", name + ".cnf", *signer, "-in", name + ".csr", "-startdate", start, "-enddate",
            end, "-extfile", name + ".ext", "-out", name + ".pem", cwd=directory)


def request(directory, name, common_name):
    openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj",
            "/CN=" + common_name, "-keyout", name + ".key", "-out", name + ".csr", cwd=directory)


# Every certificate lies within its CA's validity, the expired one too (a chain whose periods do not nest is
# refused for that alone).
CA_START, VALID_START = "20190101000000Z", "20200101000000Z"


def valid_end():
    return time.strftime("%Y%m%d%H%M%SZ", time.gmtime(time.time() + 30 * 86400))


def make_ca(directory, name):
    request(directory, name, "Kelto test CA " + name)
    sign(directory, name, None, "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n",
         CA_START, valid_end(), selfsign=True)


def make_certificate(directory, name, ca, names, end=None):
    """A server certificate signed by ca for names; with end, one that ran out then."""
    request(directory, name, names[0])
    # An address goes in both as an address and as a name: some checkers compare only the names.
    alt = ",".join(("IP:%s,DNS:%s" % (n, n)) if n[0].isdigit() else "DNS:" + n for n in names)
    sign(directory, name, ca, "subjectAltName=%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n" % alt,
         VALID_START, end or valid_end())


def make_certificates(directory):
    make_ca(directory, "ca")
    make_ca(directory, "other-ca")
    make_certificate(directory, "good", "ca", ["127.0.0.1", "localhost"])
    make_certificate(directory, "wrong-host", "ca", ["other.example"])
    make_certificate(directory, "expired", "ca", ["127.0.0.1", "localhost"], "20200201000000Z")
    make_certificate(directory, "untrusted", "other-ca", ["127.0.0.1", "localhost"])
    openssl("x509", "-in", "ca.pem", "-outform", "DER", "-out", "ca.der", cwd=directory)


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
    state = os.path.join(directory, "state")
    with open(state + ".tmp", "w") as f:
        f.write(" ".join(str(listeners[n].getsockname()[1]) for n in SERVERS))
    os.replace(state + ".tmp", state)

    def accept_loop(name):
        deadline = time.monotonic() + LIFETIME
        while time.monotonic() < deadline and os.path.exists(state):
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


def main():
    command, directory = sys.argv[1], sys.argv[2]
    state = os.path.join(directory, "state")
    if command == "start":
        os.makedirs(directory, exist_ok=True)
        for stale in ("state", "log"):
            if os.path.exists(os.path.join(directory, stale)):
                os.remove(os.path.join(directory, stale))
        make_certificates(directory)
        subprocess.Popen([sys.executable, __file__, "serve", directory], start_new_session=True,
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(200):
            if os.path.exists(state):
                return 0
            time.sleep(0.05)
        print("the TLS peer did not start", file=sys.stderr)
        return 1
    if command == "serve":
        serve(directory)
        return 0
    if command == "stop":
        if os.path.exists(state):
            os.remove(state)
        return 0
    print("usage: tls_peer.py start|stop DIR", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
