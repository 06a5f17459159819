#!/usr/bin/python3
"""Fixture camera: the HTTP side of a camera as far as device probing sees it.

  fixture_camera.py [--profile old-jpeg|old-rtsp|newer] [--auth none|basic|digest]
                    [--user admin] [--password secret] [--status PATH=CODE ...]
                    [--body PATH=TEXT ...] [--hang PATH ...] [--lifetime 120]

Standard library only. Prints "READY <port>" on stdout once it listens on 127.0.0.1, then one
line per request it answers: "REQUEST <target> <scheme> <status>" (scheme: none, basic or
digest, as the request's Authorization line says).

It serves, from the table of the chosen profile:
  /cgi-bin/sysinfo.cgi           Key=Value lines (devices of the old kind; CapVersion 0200 and
                                 above mark a newer device)
  /cgi-bin/viewer/getparam.cgi   key='value' lines of a newer device (the query is not read)
  /cgi-bin/admin/getparam.cgi    network.accessname and network.rtspport
Any other path is answered 404.

Profiles:
  old-jpeg  an old JPEG camera (model NQ2111-FXTR)
  old-rtsp  an old RTSP camera that names no RTSP port in its sysinfo (model NQ7111-FXTR):
            its admin page gives access name "live.sdp" and port 8554
  newer     a newer camera (model NQ8111-FXTR): stream 0 H.264 at "live.sdp", stream 1 JPEG,
            RTSP port 8554, SIP port 5060, serial 0002D1FIXTUR

--auth basic|digest asks every request for credentials: 401 with a Basic challenge (realm
"fixture") or a Digest one (MD5, qop "auth"), until the request carries the right ones.
--status PATH=CODE answers that path with CODE (401, 404, 500, 503 ...) whatever else is set;
--body PATH=TEXT replaces the body of that path ("\\n" in TEXT stands for CR LF);
--hang PATH reads requests for that path and never answers them.
PATH is the path without the query, e.g. /cgi-bin/sysinfo.cgi.
"""

import argparse
import base64
import hashlib
import os
import secrets
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peerlib  # noqa: E402

SYSINFO = "/cgi-bin/sysinfo.cgi"
VIEWER = "/cgi-bin/viewer/getparam.cgi"
ADMIN = "/cgi-bin/admin/getparam.cgi"
REALM = "fixture"


def lines(*items):
    return "".join(item + "\r\n" for item in items)


PROFILES = {
    "old-jpeg": {
        SYSINFO: lines("Model=NQ2111-FXTR", "HostName=fixture", "CapVersion=0100", "VideoCodec=JPEG",
                       "CameraNumber=1", "DINumber=1", "DONumber=1"),
    },
    "old-rtsp": {
        SYSINFO: lines("Model=NQ7111-FXTR", "HostName=fixture", "CapVersion=0100", "VideoCodec=JPEG,MP4V",
                       "AudioCodec=AAC4"),
        ADMIN: lines("network.accessname='live.sdp'", "network.rtspport='8554'"),
    },
    "newer": {
        SYSINFO: lines("Model=NQ8111-FXTR", "HostName=fixture", "CapVersion=0200"),
        VIEWER: lines("system_info_modelname='NQ8111-FXTR'",
                      "system_hostname='fixture'",
                      "videoin_c0_s0_codectype='h264'",
                      "videoin_c0_s1_codectype='mjpeg'",
                      "network_rtsp_s0_accessname='live.sdp'",
                      "network_rtsp_s1_accessname='live2.sdp'",
                      "network_http_s1_accessname='video2.mjpg'",
                      "network_rtsp_port='8554'",
                      "network_sip_port='5060'",
                      "system_info_serialnumber='0002D1FIXTUR'",
                      "capability_protocol_rtsp='1'",
                      "capability_localstorage_seamless='0'"),
    },
}


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def parse_digest(value):
    """The name="value" pairs of a Digest Authorization line."""
    fields = {}
    rest = value
    while rest:
        rest = rest.lstrip(" ,")
        if "=" not in rest:
            break
        name, rest = rest.split("=", 1)
        if rest.startswith('"'):
            end = rest.find('"', 1)
            if end < 0:
                break
            fields[name.strip().lower()] = rest[1:end]
            rest = rest[end + 1:]
        else:
            value_end = rest.find(",")
            value_end = len(rest) if value_end < 0 else value_end
            fields[name.strip().lower()] = rest[:value_end].strip()
            rest = rest[value_end:]
    return fields


class Camera:
    def __init__(self, args):
        self.table = dict(PROFILES[args.profile])
        for item in args.body:
            path, text = item.split("=", 1)
            self.table[path] = text.replace("\\n", "\r\n")
        self.status = {}
        for item in args.status:
            path, code = item.split("=", 1)
            self.status[path] = int(code)
        self.hang = set(args.hang)
        self.auth = args.auth
        self.user = args.user
        self.password = args.password
        self.nonces = set()
        self.lock = threading.Lock()

    def scheme_of(self, header):
        if not header:
            return "none"
        return header.split(" ", 1)[0].lower()

    def authorised(self, method, header):
        if self.auth == "none":
            return True
        if not header:
            return False
        scheme, _, value = header.partition(" ")
        if self.auth == "basic" and scheme.lower() == "basic":
            try:
                user, _, password = base64.b64decode(value.strip()).decode().partition(":")
            except (ValueError, UnicodeDecodeError):
                return False
            return user == self.user and password == self.password
        if self.auth == "digest" and scheme.lower() == "digest":
            f = parse_digest(value)
            with self.lock:
                known = f.get("nonce") in self.nonces
            if not known or f.get("username") != self.user or f.get("realm") != REALM:
                return False
            ha1 = md5(f"{self.user}:{REALM}:{self.password}")
            ha2 = md5(f"{method}:{f.get('uri', '')}")
            if f.get("qop"):
                expected = md5(f"{ha1}:{f['nonce']}:{f.get('nc', '')}:{f.get('cnonce', '')}:{f['qop']}:{ha2}")
            else:
                expected = md5(f"{ha1}:{f['nonce']}:{ha2}")
            return f.get("response", "").lower() == expected
        return False

    def challenge(self):
        if self.auth == "basic":
            return f'Basic realm="{REALM}"'
        nonce = secrets.token_hex(16)
        with self.lock:
            self.nonces.add(nonce)
        return f'Digest realm="{REALM}", nonce="{nonce}", algorithm=MD5, qop="auth"'


def make_handler(camera, hang_event):
    class Handler(BaseHTTPRequestHandler):
        def version_string(self):
            return "FixtureCamera/1.0"

        def log_message(self, fmt, *args):
            peerlib.log(fmt % args)

        def send(self, status, body=b"", extra=()):
            # The line goes out before the answer, so that the lines keep the order of the
            # requests even when the client's next request is served by another thread first.
            header = self.headers.get("Authorization")
            sys.stdout.write(f"REQUEST {self.path} {camera.scheme_of(header)} {status}\n")
            sys.stdout.flush()
            self.send_response(status)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            for name, value in extra:
                self.send_header(name, value)
            self.end_headers()
            if body:
                self.wfile.write(body)
            self.wfile.flush()

        def do_GET(self):
            path = self.path.split("?", 1)[0]
            if path in camera.hang:
                hang_event.wait()
                return
            if not camera.authorised("GET", self.headers.get("Authorization")):
                self.send(401, b"unauthorised\r\n", [("WWW-Authenticate", camera.challenge())])
                return
            if path in camera.status:
                code = camera.status[path]
                self.send(code, f"status {code}\r\n".encode())
                return
            if path not in camera.table:
                self.send(404, b"not found\r\n")
                return
            self.send(200, camera.table[path].encode())

    return Handler


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    peerlib.add_common_arguments(ap)
    ap.add_argument("--profile", choices=sorted(PROFILES), default="newer")
    ap.add_argument("--auth", choices=("none", "basic", "digest"), default="none")
    ap.add_argument("--user", default="admin")
    ap.add_argument("--password", default="secret")
    ap.add_argument("--status", action="append", default=[], metavar="PATH=CODE")
    ap.add_argument("--body", action="append", default=[], metavar="PATH=TEXT")
    ap.add_argument("--hang", action="append", default=[], metavar="PATH")
    args = ap.parse_args()
    for item in args.status + args.body:
        if "=" not in item or not item.startswith("/"):
            peerlib.fail(f"expected PATH=VALUE with an absolute path, got {item!r}")

    peer = peerlib.Peer(args.lifetime)  # before any thread starts
    camera = Camera(args)
    hang_event = threading.Event()
    ThreadingHTTPServer.daemon_threads = True
    server = ThreadingHTTPServer((peerlib.LOCALHOST, 0), make_handler(camera, hang_event))
    threading.Thread(target=server.serve_forever, name="http", daemon=True).start()
    peer.ready(server.server_address[1])
    peer.wait()
    hang_event.set()
    server.shutdown()
    server.server_close()


if __name__ == "__main__":
    main()
