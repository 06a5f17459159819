#!/usr/bin/env python3
"""The technical-support service as a test peer: HTTPS GET "/ts.aspx" under the test CA (testca.py).

  support_server.py --ca-dir D [--mode success|failure|short|notjson|status500] [--port 0]
                    [--lifetime 120]

Standard library only (openssl makes the certificates). The certificate is a leaf of the CA in
folder D (made there when missing). Prints "CA <path>", then "READY <port>", then for each request
one line

  QUERY <the query as the server decoded it, a JSON object from key to value>

(a key given twice keeps its last value). The answer depends on the mode:

  success    JSON({"Result": "Success", "Output": "sent"})
  failure    JSON({"Result": "Failure", "Output": "refused"})
  short      JSON(  (fewer than six characters: nothing to unwrap)
  notjson    JSON(this is not json)
  status500  HTTP 500 with the success body

A request for another path gets 404 and no QUERY line. Connections close after each answer.
"""

import argparse
import json
import ssl
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import peerlib
import testca

REPLIES = {
    "success": (200, 'JSON({"Result": "Success", "Output": "sent"})'),
    "failure": (200, 'JSON({"Result": "Failure", "Output": "refused"})'),
    "short": (200, "JSON("),
    "notjson": (200, "JSON(this is not json)"),
    "status500": (500, 'JSON({"Result": "Success", "Output": "sent"})'),
}


def make_handler(mode):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            url = urllib.parse.urlsplit(self.path)
            if url.path != "/ts.aspx":
                return self.send(404, b"")
            query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
            peerlib.say("QUERY " + json.dumps(query, ensure_ascii=False))
            status, body = REPLIES[mode]
            self.send(status, body.encode())

        def do_POST(self):
            self.send(405, b"")

        def send(self, status, data):
            try:
                self.send_response(status)
                self.send_header("Content-Type", "text/javascript; charset=utf-8")
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(data)
                self.close_connection = True
            except OSError:
                pass

    return Handler


def main():
    ap = argparse.ArgumentParser(description="technical-support service test peer")
    peerlib.add_common_arguments(ap)
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--ca-dir", required=True)
    ap.add_argument("--mode", choices=sorted(REPLIES), default="success")
    args = ap.parse_args()
    peer = peerlib.Peer(args.lifetime)
    paths = testca.make(args.ca_dir, "support")
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(paths["cert"], paths["key"])
    server = ThreadingHTTPServer((peerlib.LOCALHOST, args.port), make_handler(args.mode))
    server.daemon_threads = True
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    peerlib.say(f"CA {paths['ca']}")
    peer.ready(server.server_address[1])
    peer.wait()
    server.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main())
