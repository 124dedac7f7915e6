#!/usr/bin/python3
"""pyftpdlib serving DIR anonymously on 127.0.0.1 and a free port, which it prints first. Serves while
DIR/serving exists, and ten minutes at most."""
import os
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

authorizer = DummyAuthorizer()
authorizer.add_anonymous(sys.argv[1])
FTPHandler.authorizer = authorizer
server = FTPServer(("127.0.0.1", 0), FTPHandler)
print(server.socket.getsockname()[1], flush=True)
serving = os.path.join(sys.argv[1], "serving")
deadline = time.monotonic() + 600
while os.path.exists(serving) and time.monotonic() < deadline:
    server.serve_forever(timeout=0.2, blocking=False, handle_exit=False)
server.close_all()
