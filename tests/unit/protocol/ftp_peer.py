#!/usr/bin/python3
"""A real FTP server (pyftpdlib) on 127.0.0.1 for the transport tests, run as a ctest fixture.

start DIR: serves DIR/files on three free ports and writes "PORT MASQUERADING_PORT IPV6_PORT" to DIR/state
           once all listen. The second server names 127.0.0.2 in its passive replies; the third listens on
           ::1 (extended passive mode). All stop by themselves after ten minutes, or at "stop DIR".
"""
import os
import sys

from kelto_harness import fixture_peer


def make_files(directory):
    root = os.path.join(directory, "files")
    os.makedirs(os.path.join(root, "sub dir"), exist_ok=True)
    with open(os.path.join(root, "all-bytes.bin"), "wb") as f:
        f.write(bytes(i % 256 for i in range(256 * 4096 + 99)))
    with open(os.path.join(root, "sub dir", "nested file.bin"), "wb") as f:
        f.write(b"nested")
    open(os.path.join(root, "empty.bin"), "wb").close()


def serve(directory):
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import FTPServer

    root = os.path.join(directory, "files")
    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(root)
    authorizer.add_user("kelto user", "p@ss:word", root, perm="elr")

    class Handler(FTPHandler):
        pass

    class Masquerading(FTPHandler):
        masquerade_address = "127.0.0.2"

    for handler in (Handler, Masquerading):
        handler.authorizer = authorizer
        handler.passive_ports = None
        handler.auth_failed_timeout = 0.1
    servers = [FTPServer(("127.0.0.1", 0), Handler), FTPServer(("127.0.0.1", 0), Masquerading),
               FTPServer(("::1", 0), Handler)]
    fixture_peer.publish(directory, " ".join(str(s.socket.getsockname()[1]) for s in servers))
    alive = fixture_peer.Lifetime(directory)
    while alive:
        servers[0].serve_forever(timeout=0.5, blocking=False, handle_exit=False)
    for s in servers:
        s.close_all()


if __name__ == "__main__":
    sys.exit(fixture_peer.run(__file__, "the FTP peer", "ftp_peer.py start|stop DIR", 0, make_files, serve))
