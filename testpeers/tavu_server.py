#!/usr/bin/python3
"""A TAVU video-management server's message endpoint, for the tests of the server client.

  tavu_server.py [--auth digest|ntlm|basic|none] [--user U] [--password P] [--scenario FILE]
                 [--name STATION] [--rtsp-relay PREFIX=PORT]... [--lifetime 120]

Standard library only for Digest (openssl makes the certificate); NTLM uses the messages and
response checks of ntlm_server.py (python3-cryptography). Listens on two ports of 127.0.0.1: plain HTTP (the READY port) and HTTPS with a
self-signed certificate made at start. Before READY it prints "HTTPS <port>" and "CERT <path>".

Serves POST /Tunnel/Message.aspx (one XML message per request) and the configuration relay
GET /CamConfig/<Name>/cgi-bin/<viewer|admin>/getparam.cgi.

Authentication: "digest" challenges with Digest (MD5, qop "auth", a new nonce per challenge);
missing or wrong credentials get the 401 again. "ntlm" runs the NTLM handshake on the
connection (type 1, type 2, type 3; NTLMv1 or NTLMv2 responses). "basic" challenges with Basic
only (which the client must refuse). "none" asks for nothing.

The scenario file is JSON: an object from a key to an answer. The key of a message is its root
element's name, or "GetNodeInfo/<Node>" for a node query (checked first); the key of a relay
request is "GET <path>". An answer is an object with any of
  "body":   the reply body (text), sent with status 200 unless "status" says otherwise
  "status": the HTTP status
  "reset":  the first N requests of this key get a connection reset instead of an answer
  "delay":  milliseconds to wait before answering
A message sent through a substation (a "Tunnel-Headers" JSON object with a "target", e.g.
"S_{5}/S_{9}") is answered from "<key>@<target>" (or "<key> <target>") when the scenario has
that key, so each substation of a tree can answer its own topology and name; otherwise from the
key alone.
Keys without an answer get built-in ones: GetNodeInfo/__self__ answers the station name (--name,
"Lobby" unless given; UpdStationName replaces it, as the server read it), a relay getparam answers a one-channel camera
whose serial number is "0002D1000001", and any other message "<Reply><Code>0</Code></Reply>".

A server streams its channels' live video and recordings over RTSP on the same port as its
messages. With --rtsp-relay PREFIX=PORT (repeatable), a connection whose first request names a
path that starts with PREFIX (an RTSP request, or the GET and POST of an RTSP-over-HTTP tunnel)
is relayed byte for byte to 127.0.0.1:PORT for the rest of its life, e.g. "/Media/Live/" to an
RTSP peer serving the channels and "/Media/Database/" to a playback peer. Such a connection
prints "RELAY <method> <target> <port>" instead of a REQUEST line; an RTSP request that no
prefix claims gets "RTSP/1.0 404 Not Found" and the connection is closed.

One line per request on stdout, "REQUEST " followed by a JSON object: method, target, the
headers "AuthType", "Tunnel-Headers", "Cookie" and "Content-Type" (null when absent), "auth"
(Digest, NTLM or none), "user", "body" (the request body as text) and "xml" (whether the body
parses as XML). After UpdStationName: "RENAMED " and the JSON text of the RefName it read.
"""

import argparse
import base64
import hashlib
import http.server
import json
import os
import re
import secrets
import socket
import struct
import sys
import threading
import time
import urllib.parse
import xml.etree.ElementTree as ET

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peerlib  # noqa: E402

REALM = "tavu-server"
MESSAGE_PATH = "/Tunnel/Message.aspx"
RELAY = re.compile(r"^/CamConfig/([^/]+)/cgi-bin/(viewer|admin)/getparam\.cgi$")
DEFAULT_REPLY = "<Reply><Code>0</Code></Reply>"
RELAY_ANSWER = ("system_hostname='Relay camera'\r\nsystem_info_modelname='IP8000'\r\n"
                "system_info_serialnumber='0002D1000001'\r\ncapability_nvideoin='1'\r\n"
                "capability_nmediastream='2'\r\nvideoin_c0_s0_resolution='1920x1080'\r\n"
                "videoin_c0_s1_resolution='640x360'\r\n")


def escape(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;").replace("'", "&apos;"))


class Server:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.scenario = {}
        if args.scenario:
            with open(args.scenario, encoding="utf-8") as f:
                self.scenario = json.load(f)
        self.seen = {}
        self.nonces = set()
        self.refname = "s_" + args.name
        self.relays = []  # (path prefix, port), first match wins
        for item in args.rtsp_relay:
            prefix, sep, port = item.rpartition("=")
            if not sep or not prefix.startswith("/") or not port.isdigit() or not 0 < int(port) < 65536:
                raise ValueError(f"--rtsp-relay {item!r} is not PREFIX=PORT")
            self.relays.append((prefix, int(port)))
        self.ntlm = None
        if args.auth == "ntlm":
            import ntlm_server  # the handshake and the response checks
            self.ntlm = ntlm_server

    def say(self, line):
        with self.lock:
            sys.stdout.write(line + "\n")
            sys.stdout.flush()

    def count(self, key):
        with self.lock:
            self.seen[key] = self.seen.get(key, 0) + 1
            return self.seen[key]

    def digest_challenge(self):
        nonce = secrets.token_hex(16)
        with self.lock:
            self.nonces.add(nonce)
        return f'Digest realm="{REALM}", nonce="{nonce}", qop="auth", algorithm=MD5'

    def check_digest(self, method, header):
        fields = dict((k.lower(), v1 if v1 else v2)
                      for k, v1, v2 in re.findall(r'(\w+)=(?:"([^"]*)"|([^\s,]*))', header))
        user = fields.get("username")
        with self.lock:
            known = fields.get("nonce") in self.nonces
        if not known or fields.get("qop") != "auth":
            return user, False
        ha1 = hashlib.md5(f"{user}:{REALM}:{self.args.password}".encode()).hexdigest()
        ha2 = hashlib.md5(f"{method}:{fields.get('uri', '')}".encode()).hexdigest()
        expected = hashlib.md5(f"{ha1}:{fields['nonce']}:{fields.get('nc', '')}:{fields.get('cnonce', '')}:"
                               f"auth:{ha2}".encode()).hexdigest()
        return user, user == self.args.user and fields.get("response") == expected

    def relay_port(self, target):
        """The port a request for `target` (an absolute URL or a path) is relayed to, or None."""
        path = urllib.parse.urlsplit(target).path if "://" in target else target
        for prefix, port in self.relays:
            if path.startswith(prefix):
                return port
        return None

    def answer_for(self, key, body):
        if key in self.scenario:
            return self.scenario[key]
        if key == "GetNodeInfo/__self__":
            with self.lock:
                name = self.refname
            return {"body": f"<GetNodeInfoR><Station><RefName>{escape(name)}</RefName><Model>TV-Station</Model>"
                            f"</Station><QNTRModel>QT100</QNTRModel></GetNodeInfoR>"}
        if key == "UpdStationName":
            try:
                name = ET.fromstring(body).findtext("RefName")
            except ET.ParseError:
                name = None
            if name is not None:
                with self.lock:
                    self.refname = name
                self.say("RENAMED " + json.dumps(name))
        if key.startswith("GET "):
            return {"body": RELAY_ANSWER}
        return {"body": DEFAULT_REPLY}


def tunnel_target(header):
    """The "target" of a Tunnel-Headers value (a substation's path), or None."""
    if not header:
        return None
    try:
        value = json.loads(header)
    except ValueError:
        return None
    target = value.get("target") if isinstance(value, dict) else None
    return target if isinstance(target, str) else None


def message_key(body):
    try:
        root = ET.fromstring(body)
    except ET.ParseError:
        return None, False
    if root.tag == "GetNodeInfo":
        return "GetNodeInfo/" + (root.findtext("Node") or ""), True
    return root.tag, True


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_state = None

    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        self.ntlm_challenge = None  # the server challenge sent on this connection, until its type 3

    def parse_request(self):
        # The request line is read but not yet checked: a request the relay claims (RTSP, which
        # the HTTP parser would refuse, or a tunnel's GET and POST) never reaches it.
        state = self.server_state
        if state.relays:
            words = self.raw_requestline.decode("latin-1", errors="replace").split()
            if len(words) == 3:
                method, target, version = words
                port = state.relay_port(target)
                if port is not None:
                    state.say(f"RELAY {method} {target} {port}")
                    self.relay(port)
                    self.close_connection = True
                    return False
                if version.startswith("RTSP/"):
                    self.close_connection = True
                    cseq = "0"
                    for _ in range(100):  # the request's headers, for its CSeq
                        line = self.rfile.readline(8192).decode("latin-1", errors="replace").strip()
                        if not line:
                            break
                        name, _, value = line.partition(":")
                        if name.strip().lower() == "cseq":
                            cseq = value.strip()
                    self.wfile.write(f"RTSP/1.0 404 Not Found\r\nCSeq: {cseq}\r\nContent-Length: 0\r\n\r\n".encode())
                    return False
        return super().parse_request()

    def relay(self, port):
        """Passes the request line and everything after it to 127.0.0.1:port and the answers
        back, until either side closes."""
        try:
            backend = socket.create_connection((peerlib.LOCALHOST, port), timeout=10)
        except OSError:
            return
        backend.settimeout(None)
        backend.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

        def answers():
            try:
                while True:
                    data = backend.recv(65536)
                    if not data:
                        break
                    self.connection.sendall(data)
            except OSError:
                pass
            finally:
                try:
                    self.connection.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

        back = threading.Thread(target=answers, daemon=True)
        back.start()
        try:
            backend.sendall(self.raw_requestline)
            while True:
                data = self.rfile.read1(65536)  # what the line reader buffered comes first
                if not data:
                    break
                backend.sendall(data)
        except OSError:
            pass
        finally:
            try:
                backend.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            back.join()
            backend.close()

    def do_POST(self):
        self.handle_request()

    def do_GET(self):
        self.handle_request()

    def authenticate(self):
        """(scheme, user, ok, challenge to send when not ok)."""
        state = self.server_state
        header = self.headers.get("Authorization") or ""
        scheme, _, rest = header.partition(" ")
        if state.args.auth == "none":
            return "none", None, True, None
        if state.args.auth == "basic":
            if scheme.lower() != "basic":
                return scheme or "none", None, False, f'Basic realm="{REALM}"'
            try:
                user, _, password = base64.b64decode(rest.strip()).decode("utf-8").partition(":")
            except (ValueError, UnicodeDecodeError):
                return "Basic", None, False, f'Basic realm="{REALM}"'
            ok = user == state.args.user and password == state.args.password
            return "Basic", user, ok, None if ok else f'Basic realm="{REALM}"'
        if state.args.auth == "digest":
            if scheme.lower() != "digest":
                return scheme or "none", None, False, state.digest_challenge()
            user, ok = state.check_digest(self.command, rest)
            return "Digest", user, ok, None if ok else state.digest_challenge()
        ntlm = state.ntlm
        if scheme != "NTLM":
            return scheme or "none", None, False, "NTLM"
        try:
            message = base64.b64decode(rest, validate=True)
            kind = struct.unpack_from("<I", message, 8)[0] if message[:8] == b"NTLMSSP\0" else 0
        except (ValueError, struct.error):
            return "NTLM", None, False, "NTLM"
        if kind == 1:
            # NTLM authenticates the connection: the challenge holds until this connection's type 3.
            flags = struct.unpack_from("<I", message, 12)[0] if len(message) >= 16 else 0
            self.ntlm_challenge = os.urandom(8)
            token = base64.b64encode(ntlm.type2_message("FIXTURE", self.ntlm_challenge, flags)).decode()
            return "NTLM", None, False, "NTLM " + token
        challenge, self.ntlm_challenge = self.ntlm_challenge, None
        if kind != 3 or challenge is None:
            return "NTLM", None, False, "NTLM"
        try:
            lm, nt = ntlm.field(message, 12), ntlm.field(message, 20)
            flags = struct.unpack_from("<I", message, 60)[0] if len(message) >= 64 else 1
            decode = (lambda b: b.decode("utf-16-le")) if flags & 1 else (lambda b: b.decode("latin-1"))
            domain, user = decode(ntlm.field(message, 28)), decode(ntlm.field(message, 36))
        except (ValueError, struct.error, UnicodeDecodeError):
            return "NTLM", None, False, "NTLM"
        _, proven = ntlm.check_response(state.args.password, user, domain, challenge, flags, lm, nt)
        ok = proven and user.lower() == state.args.user.lower()
        return "NTLM", user, ok, None if ok else "NTLM"

    def handle_request(self):
        state = self.server_state
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        body = raw.decode("utf-8", errors="replace")
        path = self.path.split("?", 1)[0]
        parses = False
        if self.command == "POST":
            key, parses = message_key(raw)
        else:
            key = "GET " + path
        scheme, user, ok, challenge = self.authenticate()
        record = {"method": self.command, "target": self.path}
        for name in ("AuthType", "Tunnel-Headers", "Cookie", "Content-Type"):
            record[name] = self.headers.get(name)
        record.update({"auth": scheme, "user": user, "ok": ok, "body": body, "xml": parses})
        state.say("REQUEST " + json.dumps(record, ensure_ascii=True))

        if not ok:
            self.answer(401, b"authorization required\n", challenge)
            return
        if self.command == "POST" and path != MESSAGE_PATH or self.command == "GET" and not RELAY.match(path):
            self.answer(404, b"not found\n")
            return
        if key is None:
            self.answer(200, DEFAULT_REPLY.encode())
            return
        target = tunnel_target(self.headers.get("Tunnel-Headers"))
        if target is not None:
            for keyed in (f"{key}@{target}", f"{key} {target}"):
                if keyed in state.scenario:
                    key = keyed
                    break
        answer = state.answer_for(key, raw)
        if state.count(key) <= int(answer.get("reset", 0)):
            peerlib.reset_connection(self.connection)
            self.close_connection = True
            return
        if answer.get("delay"):
            time.sleep(int(answer["delay"]) / 1000.0)
        status = int(answer.get("status", 200))
        self.answer(status, answer.get("body", "" if status != 200 else DEFAULT_REPLY).encode("utf-8"))

    def answer(self, status, body, challenge=None):
        self.send_response(status)
        if challenge:
            self.send_header("WWW-Authenticate", challenge)
        self.send_header("Content-Type", "application/xml" if self.command == "POST" else "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--auth", choices=("digest", "ntlm", "basic", "none"), default="digest")
    ap.add_argument("--user", default="admin")
    ap.add_argument("--password", default="tavu secret")
    ap.add_argument("--scenario")
    ap.add_argument("--name", default="Lobby", help="the station's name (GetNodeInfo/__self__)")
    ap.add_argument("--rtsp-relay", action="append", default=[], metavar="PREFIX=PORT",
                    help="relay connections whose first request's path starts with PREFIX to 127.0.0.1:PORT")
    ap.add_argument("--port", type=int, default=0, help="the plain HTTP port (0 = a free one)")
    ap.add_argument("--https-port", type=int, default=0, help="the HTTPS port (0 = a free one)")
    ap.add_argument("--cert", help="the HTTPS certificate (PEM) to present instead of a new one")
    ap.add_argument("--key", help="the private key (PEM) of --cert")
    peerlib.add_common_arguments(ap)
    args = ap.parse_args()
    if bool(args.cert) != bool(args.key):
        peerlib.fail("--cert and --key go together")
    try:
        state = Server(args)
    except (OSError, ValueError, ImportError) as e:
        peerlib.fail(f"bad arguments: {e}")
    peer = peerlib.Peer(args.lifetime)
    Handler.server_state = state
    peerlib.serve_http_and_https(peer, peerlib.LOCALHOST, args.https_port, Handler, "tavu-server",
                                 (args.cert, args.key) if args.cert else None, args.port)
    os._exit(0)


if __name__ == "__main__":
    main()
