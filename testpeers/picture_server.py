#!/usr/bin/python3
"""Picture server for the picture loader's tests: pictures, refusals and bodies that are no
picture, on demand.

  picture_server.py [--lifetime 120]

Standard library only. Prints "READY <port>" once it listens on 127.0.0.1, then one line per
request it reads, before it answers:

  REQUEST <target> auth=<yes|no> cookie=<yes|no>

and "ANSWERED <target>" once the answer to a held request is written. Paths (the query is
ignored):

  /picture/<colour>.png  200, a 16 x 12 PNG of one colour: red, green or blue
  /refused/<colour>.png  404 whose body is that picture (an error page is no snapshot)
  /huge.png              200, a valid black PNG of 5000 x 5000 pixels (about 75 kB on the wire)
  /text                  200 with Content-Type image/jpeg and a body that is no picture
  /empty                 200 with an empty body
  /held/<colour>.png     the picture, but only once /release was asked (each /release lets every
                         held request answer); the answer is logged as "ANSWERED <target>"
  /release               200 "released"
  /protected             401 with a Basic challenge
Anything else: 404.
"""

import argparse
import http.server
import struct
import sys
import threading
import zlib

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import peerlib  # noqa: E402

COLOURS = {"red": (255, 0, 0), "green": (0, 255, 0), "blue": (0, 0, 255)}
WIDTH, HEIGHT = 16, 12

_release = threading.Condition()
_releases = 0


def png(rgb, width=WIDTH, height=HEIGHT):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = (b"\x00" + bytes(rgb) * width) * height
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows))
            + chunk(b"IEND", b""))


def colour_of(path, prefix):
    name = path[len(prefix):]
    if not name.endswith(".png"):
        return None
    return COLOURS.get(name[:-4])


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def reply(self, status, body=b"", content_type="text/plain", extra=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def do_GET(self):
        global _releases
        path = self.path.split("?", 1)[0]
        auth = "yes" if self.headers.get("Authorization") else "no"
        cookie = "yes" if self.headers.get("Cookie") else "no"
        peerlib.say(f"REQUEST {self.path} auth={auth} cookie={cookie}")
        if path.startswith("/picture/") and colour_of(path, "/picture/"):
            self.reply(200, png(colour_of(path, "/picture/")), "image/png")
        elif path.startswith("/refused/") and colour_of(path, "/refused/"):
            self.reply(404, png(colour_of(path, "/refused/")), "image/png")
        elif path == "/huge.png":
            self.reply(200, png((0, 0, 0), 5000, 5000), "image/png")
        elif path == "/text":
            self.reply(200, b"this is no picture, only text\n", "image/jpeg")
        elif path == "/empty":
            self.reply(200, b"", "image/png")
        elif path.startswith("/held/") and colour_of(path, "/held/"):
            with _release:
                seen = _releases
                _release.wait_for(lambda: _releases > seen)
            try:
                self.reply(200, png(colour_of(path, "/held/")), "image/png")
            finally:
                peerlib.say(f"ANSWERED {self.path}")
        elif path == "/release":
            with _release:
                _releases += 1
                _release.notify_all()
            self.reply(200, b"released")
        elif path == "/protected":
            self.reply(401, b"", extra=[("WWW-Authenticate", 'Basic realm="pictures"')])
        else:
            self.reply(404, b"not here")


def main():
    ap = argparse.ArgumentParser()
    peerlib.add_common_arguments(ap)
    args = ap.parse_args()
    peer = peerlib.Peer(args.lifetime)
    server = peerlib.ThreadingHTTPServer(peerlib.LOCALHOST, 0, Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    peer.ready(server.server_address[1])
    peer.wait()


if __name__ == "__main__":
    main()
