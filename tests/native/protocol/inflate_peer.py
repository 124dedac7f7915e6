#!/usr/bin/python3
"""Answers one compressed POST on 127.0.0.1 (free port, printed first) with what Python's zlib makes of it:
"same" or "different" (is the body what zlib.compress makes of the text?), a line feed, the content
encoding, a line feed, then the inflated text. Stops after that request or after 30 seconds."""
import http.server
import sys
import zlib


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers["Content-Length"]))
        try:
            text = zlib.decompress(body)
            verdict = b"same" if zlib.compress(text) == body else b"different"
        except zlib.error:
            text, verdict = b"", b"not a zlib stream"
        reply = verdict + b"\n" + self.headers.get("Content-Encoding", "").encode() + b"\n" + text
        self.send_response(200)
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
server.timeout = 30
print(server.server_address[1], flush=True)
server.handle_request()
