#!/usr/bin/python3
"""A camera's CGI interface, for the tests of the device CGI client and the camera collector.

  cgi_camera.py [--auth digest|basic|either|none] [--user U] [--password P] [--form current|older|recorder]
                [--address 127.0.0.1|::1] [--https-port N] [--script PATH=ACTION[,ACTION...]]...
                [--rtsp-port N --rtsp-mount NAME] [--codec h264|h265|mjpeg] [--mjpeg-port N]
                [--name NAME] [--model MODEL] [--lens MODEL] [--resolution WxH] [--sip-port N]
                [--device-id ID] [--control-file PATH] [--cert PATH --key PATH] [--lifetime 120]

Standard library only (openssl makes the certificate). Listens on two ports of --address: plain
HTTP (the READY port) and HTTPS with a certificate made at start (a new key every start; with
--https-port the port is fixed, so a restart presents a changed certificate on the same port),
or the one of --cert and --key. Before READY it prints "HTTPS <port>" and "CERT <path>".

Authentication: "digest" challenges with Digest (MD5, qop "auth", a new nonce per challenge),
"basic" with Basic, "either" with both in one 401, "none" asks for nothing. A request whose
credentials are missing or wrong gets a 401 with the challenge again.

Paths (a video-server channel's "/CamConfig/<name>" prefix is taken off first):
  /cgi-bin/viewer/getparam.cgi   the parameter answer of --form (current: "key='value'" lines,
                                 older: "key = value" lines, recorder: four channels)
  /cgi-bin/admin/getparam.cgi    without a query every parameter: the answer of --form plus the
                                 device's account (its password included); with a query as viewer
  /cgi-bin/admin/setparam.cgi    sets the query's parameters (the host name shows in later answers);
                                 answers "key='value'" per parameter
  /cgi-bin/dido/setdo.cgi        answers "key='value'" per parameter
  /cgi-bin/viewer/camctrl.cgi, /cgi-bin/camctrl.cgi, /cgi-bin/viewer/recall.cgi, /cgi-bin/recall.cgi
                                 "OK"

A PTZ camera's view (--control-file PATH): the camera keeps where its view is in its scene and
the state of its outputs (ptzview.py), and writes them to PATH at start and at every change:
camctrl.cgi's move (left, right, up, down, home) and zoom (tele, wide), recall.cgi's recall (a
preset name), setdo.cgi's do<i>=0|1. The RTSP peer that streams the camera reads PATH, so its
picture pans, tilts, zooms and jumps to the presets, and its frames carry the outputs as set.
  /cgi-bin/viewer/video.jpg, /cgi-bin/video.jpg   a 16x16 JPEG
  /cgi-bin/sysinfo.cgi           only with --rtsp-port: "Model=<the form's model>" and
                                 "CapVersion=0200", as a newer camera answers a streaming client
Anything else: 404.

Streaming (--rtsp-port N --rtsp-mount NAME, e.g. the RTSP test peer's port and "solid/Red"): the
camera's streams live on another server, so the parameter answer of the current form names
that server's port (network_rtsp_port) and NAME as the access name of every stream, with the
codec of --codec (h264 by default, or h265) and the RTSP capability. As a camera's web server
does, both ports also carry RTSP tunnelled over HTTP: a GET or POST with an x-sessioncookie
header is relayed as it is, before any check of its credentials, to that server (which serves
the tunnel on its RTSP port and asks for what it asks), so over HTTPS the tunnel runs over TLS.
An answer given over HTTPS names the HTTPS port as network_rtsp_port: a client that reaches the
camera over HTTPS tunnels its RTSP over TLS to the RTSP port, and only that port has both.
MJPEG (--codec mjpeg --mjpeg-port N): the streams' codec is "mjpeg", so a client asks this
camera's own port for the HTTP access name of the stream ("/video.mjpg", query and all); an
authenticated request for it is relayed to the MJPEG server push peer on 127.0.0.1:N (its
answer passed on as it is, until either side closes).

What the camera says about itself (current form): --name sets system_hostname, --model the
model names (system_info_modelname and system_info_extendedmodelname), --lens the lens model of
channel 0 (capability_videoin_c0_lens_modelname), --resolution the first stream's resolution,
--sip-port the SIP port of its two-way audio (network_sip_port), --device-id its cloud device ID
(system_info_deviceid, which a route finder compares with the ID it looks for).

Scripts, per path (the path without its query, as the client sent it, prefix included); the
actions of one path combine:
  status:N   answer N once the request is authenticated (302 carries a Location; 401 carries
             the challenge and ignores the credentials); 204 has no body
  empty      200 with an empty body
  notjpeg    200 "image/jpeg" whose body is text
  reset:N    the first N requests to the path get a reset (SO_LINGER 0) instead of an answer
  silent     no answer at all: the connection stays open
  delay:MS   wait MS milliseconds before answering
  deny:N     the first N requests to the path that carry good credentials get the 401 challenge
             anyway (a device that refuses a first try and accepts the next)
  body:TEXT  200 with TEXT as its body (TEXT holds no comma)

One line per request on stdout, after the request was read:
  REQUEST <method> <target> auth=<Basic|Digest|none> early=<yes|no> user=<name|-> [params=<json>]
early=yes: the request carried credentials although this peer had not yet challenged its target.
params: the decoded query pairs of setparam.cgi and setdo.cgi, as a JSON list of [key, value].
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
import sys
import threading
import time
import urllib.parse

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peerlib  # noqa: E402
import ptzview  # noqa: E402

REALM = "cgi-camera"
HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "devices", "tests", "fixtures")
FORM_FILES = {"current": "camera_current.txt", "older": "camera_older.txt", "recorder": "recorder_4ch.txt"}
JPEG = base64.b64decode(
    "/9j/4AAQSkZJRgABAgAAAQABAAD/2wBDAAgQEBMQExYWFhYWFhoYGhsbGxoaGhobGxsdHR0iIiIdHR0bGx0dICAiIiUmJSMj"
    "IiMmJigoKDAwLi44ODpFRVP/xABLAAEBAAAAAAAAAAAAAAAAAAAABQEBAAAAAAAAAAAAAAAAAAAABhABAAAAAAAAAAAAAAAA"
    "AAAAABEBAAAAAAAAAAAAAAAAAAAAAP/AABEIABAAEAMBIgACEQADEQD/2gAMAwEAAhEDEQA/AIIB2Ov/2Q==")


class Script:
    def __init__(self, text):
        self.status = None
        self.empty = False
        self.notjpeg = False
        self.resets = 0
        self.silent = False
        self.delay = 0.0
        self.body = None
        self.denies = 0
        for action in filter(None, text.split(",")):
            name, _, value = action.partition(":")
            if name == "status":
                self.status = int(value)
            elif name == "empty":
                self.empty = True
            elif name == "notjpeg":
                self.notjpeg = True
            elif name == "reset":
                self.resets = int(value)
            elif name == "silent":
                self.silent = True
            elif name == "delay":
                self.delay = int(value) / 1000.0
            elif name == "body":
                self.body = value
            elif name == "deny":
                self.denies = int(value)
            else:
                raise ValueError(f"unknown action {action!r}")


class Camera:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.scripts = {}
        for item in args.script:
            path, _, actions = item.partition("=")
            self.scripts[path] = Script(actions)
        self.seen = {}          # path -> requests read so far
        self.denied = {}        # path -> good requests refused so far (deny:N)
        self.challenged = set()  # targets answered with a 401 challenge
        self.nonces = set()
        self.hostname = None
        # A PTZ camera's view and outputs, shared with its RTSP peer through the control file.
        self.view = ptzview.initial_state()
        if args.control_file:
            ptzview.write(args.control_file, self.view)
        # newline="": the answers keep their CRLF line ends, which the older form's values end with.
        with open(os.path.join(args.fixtures, FORM_FILES[args.form]), encoding="utf-8", errors="replace",
                  newline="") as f:
            self.answer = f.read()

    def http_access_name(self):
        """The first stream's HTTP access name in the parameter answer (the MJPEG stream's path)."""
        found = re.search(r"(?m)^network_http_s0_accessname='([^'\n]*)'", self.answer)
        return found.group(1) if found and found.group(1) else "video.mjpg"

    def say(self, line):
        with self.lock:
            sys.stdout.write(line + "\n")
            sys.stdout.flush()

    def parameters(self, everything, tls_port=None):
        text = self.answer
        args = self.args
        for key, value in (("system_hostname", args.name), ("system_info_modelname", args.model),
                           ("system_info_extendedmodelname", args.model),
                           ("capability_videoin_c0_lens_modelname", args.lens),
                           ("videoin_c0_s0_resolution", args.resolution),
                           ("network_sip_port", None if args.sip_port is None else str(args.sip_port))):
            if value is not None:
                text = re.sub(rf"(?m)^{key}='[^'\n]*'", lambda _, v=value: f"{key}='{v}'", text)
        if self.hostname is not None:
            text = re.sub(r"(?m)^system_hostname='[^'\n]*'", lambda _: f"system_hostname='{self.hostname}'", text)
            text = re.sub(r"(?m)^system\.hostname = [^\r\n]*", lambda _: f"system.hostname = {self.hostname}", text)
        if self.args.rtsp_port or self.args.mjpeg_port:
            if self.args.rtsp_port:
                text = re.sub(r"(?m)^network_rtsp_(s\d+)_accessname='[^'\n]*'",
                              lambda m: f"network_rtsp_{m.group(1)}_accessname='{self.args.rtsp_mount}'", text)
                # Asked over HTTPS, the camera's streams come through the tunnel on its HTTPS
                # port (a client tunnels RTSP to the RTSP port over TLS then).
                text += f"network_rtsp_port='{tls_port or self.args.rtsp_port}'\r\n"
            codec = self.args.codec
            text += (f"videoin_c0_s0_codectype='{codec}'\r\nvideoin_c0_s1_codectype='{codec}'\r\n"
                     "capability_protocol_rtsp='1'\r\n")
        if args.device_id is not None:
            text += f"system_info_deviceid='{args.device_id}'\r\n"
        # CGI_CAMERA_HTTPS_PORT in the environment: the HTTPS port the camera's parameters name.
        https = os.environ.get("CGI_CAMERA_HTTPS_PORT")
        if https is not None and https.isdigit():
            text = re.sub(r"(?m)^network_https_port='[^'\n]*'", lambda _: f"network_https_port='{https}'", text)
        # CGI_CAMERA_PTZ in the environment: the PTZ capability the camera reports (a number).
        ptz = os.environ.get("CGI_CAMERA_PTZ")
        if ptz is not None and ptz.isdigit():
            text = re.sub(r"(?m)^capability_ptzenabled='[^'\n]*'", lambda _: f"capability_ptzenabled='{ptz}'", text)
        if everything:
            if self.args.form == "older":
                text += f"security.user.0.name = {self.args.user}\r\nsecurity.user.0.pass = {self.args.password}\r\n"
            else:
                text += f"security_user_i0_name='{self.args.user}'\r\nsecurity_user_i0_pass='{self.args.password}'\r\n"
        return text

    def control(self, local, pairs):
        """Applies a PTZ command or an output switch to the view and writes the control file;
        without one (no --control-file) nothing changes."""
        if not self.args.control_file:
            return
        values = dict(pairs)
        with self.lock:
            state = self.view
            if local.endswith("/camctrl.cgi"):
                changed = ptzview.move(state, values.get("move"), values.get("zoom"))
            elif local.endswith("/recall.cgi"):
                changed = ptzview.recall(state, values.get("recall", ""))
            else:
                changed = state
                for key, value in pairs:
                    match = re.fullmatch(r"do(\d+)", key)
                    if match and value in ("0", "1"):
                        changed = ptzview.set_output(changed, int(match.group(1)), value == "1") or changed
            if changed is None or changed == state:
                return
            self.view = changed
            try:
                ptzview.write(self.args.control_file, changed)
            except OSError as e:
                peerlib.log(f"cannot write the control file: {e}")

    def challenge_headers(self):
        out = []
        if self.args.auth in ("digest", "either"):
            nonce = secrets.token_hex(16)
            with self.lock:
                self.nonces.add(nonce)
            out.append(f'Digest realm="{REALM}", nonce="{nonce}", qop="auth", algorithm=MD5')
        if self.args.auth in ("basic", "either"):
            out.append(f'Basic realm="{REALM}"')
        return out

    def check(self, method, header):
        """(scheme, user, valid) of an Authorization header."""
        if not header:
            return "none", None, False
        scheme, _, rest = header.partition(" ")
        if scheme.lower() == "basic":
            try:
                user, _, password = base64.b64decode(rest.strip()).decode("utf-8").partition(":")
            except (ValueError, UnicodeDecodeError):
                return "Basic", None, False
            ok = self.args.auth in ("basic", "either") and user == self.args.user and password == self.args.password
            return "Basic", user, ok
        if scheme.lower() == "digest":
            fields = dict((k.lower(), v1 if v1 else v2)
                          for k, v1, v2 in re.findall(r'(\w+)=(?:"([^"]*)"|([^\s,]*))', rest))
            user = fields.get("username")
            if self.args.auth not in ("digest", "either") or fields.get("nonce") not in self.nonces:
                return "Digest", user, False
            ha1 = hashlib.md5(f"{user}:{REALM}:{self.args.password}".encode()).hexdigest()
            ha2 = hashlib.md5(f"{method}:{fields.get('uri', '')}".encode()).hexdigest()
            if fields.get("qop"):
                expected = hashlib.md5(f"{ha1}:{fields['nonce']}:{fields.get('nc', '')}:{fields.get('cnonce', '')}:"
                                       f"{fields['qop']}:{ha2}".encode()).hexdigest()
            else:
                expected = hashlib.md5(f"{ha1}:{fields['nonce']}:{ha2}".encode()).hexdigest()
            return "Digest", user, user == self.args.user and fields.get("response") == expected
        return scheme, None, False


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    camera = None

    def log_message(self, *args):
        pass

    def do_POST(self):
        self.do_GET()

    def do_GET(self):
        camera = self.camera
        if camera.args.rtsp_port and self.headers.get("x-sessioncookie") is not None:
            camera.say(f"TUNNEL {self.command} {self.path}")
            self.relay_tunnel()
            return
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        split = urllib.parse.urlsplit(self.path)
        path, query = split.path, split.query
        script = camera.scripts.get(path) or Script("")
        with camera.lock:
            count = camera.seen.get(path, 0) + 1
            camera.seen[path] = count
            early_allowed = self.path not in camera.challenged
        scheme, user, valid = camera.check(self.command, self.headers.get("Authorization"))
        local = re.sub(r"^/CamConfig/[^/]+", "", path)
        line = (f"REQUEST {self.command} {self.path} auth={scheme} "
                f"early={'yes' if scheme != 'none' and early_allowed else 'no'} user={user or '-'}")
        if local.endswith(("/setparam.cgi", "/setdo.cgi")):
            pairs = urllib.parse.parse_qsl(query, keep_blank_values=True)
            line += " params=" + json.dumps([list(p) for p in pairs], ensure_ascii=True)
        camera.say(line)

        if count <= script.resets:
            peerlib.reset_connection(self.connection)
            self.close_connection = True
            return
        if script.silent:
            self.close_connection = True
            while not self.rfile.read(1) == b"":
                pass
            return
        if script.delay:
            time.sleep(script.delay)
        denied = False
        if script.denies and (valid or camera.args.auth == "none"):
            with camera.lock:
                done = camera.denied.get(path, 0)
                if done < script.denies:
                    camera.denied[path] = done + 1
                    denied = True
        if (camera.args.auth != "none" and not valid) or script.status == 401 or denied:
            with camera.lock:
                camera.challenged.add(self.path)
            self.answer(401, b"authorization required\n", challenges=camera.challenge_headers())
            return
        if script.status is not None:
            extra = [("Location", "/cgi-bin/moved")] if 300 <= script.status < 400 else []
            self.answer(script.status, b"" if script.status == 204 else f"status {script.status}\n".encode(),
                        extra=extra)
            return
        if script.empty:
            self.answer(200, b"")
            return
        if script.notjpeg:
            self.answer(200, b"this is no picture\n", content_type="image/jpeg")
            return
        if script.body is not None:
            self.answer(200, script.body.encode())
            return
        self.serve(local, query)

    def serve(self, local, query):
        camera = self.camera
        tls_port = self.server.server_address[1] if self.server.context is not None else None
        if local == "/cgi-bin/viewer/getparam.cgi" or (local == "/cgi-bin/admin/getparam.cgi" and query):
            self.answer(200, camera.parameters(False, tls_port).encode())
        elif local == "/cgi-bin/admin/getparam.cgi":
            self.answer(200, camera.parameters(True, tls_port).encode())
        elif local in ("/cgi-bin/admin/setparam.cgi", "/cgi-bin/dido/setdo.cgi"):
            pairs = urllib.parse.parse_qsl(query, keep_blank_values=True)
            if local.endswith("setparam.cgi"):
                for key, value in pairs:
                    if key == "system_hostname":
                        camera.hostname = value
            else:
                camera.control(local, pairs)
            self.answer(200, "".join(f"{k}='{v}'\r\n" for k, v in pairs).encode())
        elif local in ("/cgi-bin/viewer/camctrl.cgi", "/cgi-bin/camctrl.cgi",
                       "/cgi-bin/viewer/recall.cgi", "/cgi-bin/recall.cgi"):
            camera.control(local, urllib.parse.parse_qsl(query, keep_blank_values=True))
            self.answer(200, b"OK\r\n")
        elif local in ("/cgi-bin/viewer/video.jpg", "/cgi-bin/video.jpg"):
            self.answer(200, JPEG, content_type="image/jpeg")
        elif camera.args.mjpeg_port and local == "/" + camera.http_access_name():
            self.relay_mjpeg(local, query)
        elif local == "/cgi-bin/sysinfo.cgi" and (camera.args.rtsp_port or camera.args.mjpeg_port):
            model = re.search(r"(?m)^system_info_modelname='([^'\n]*)'", camera.parameters(False))
            self.answer(200, f"Model={model.group(1) if model else 'CAM'}\r\nCapVersion=0200\r\n".encode())
        else:
            self.answer(404, b"not found\n")

    def relay_tunnel(self):
        """Hands one half of an RTSP-over-HTTP tunnel to the RTSP server: the request as read,
        then the bytes of both directions until either side closes. The POST half's body is
        endless, so nothing of it is read here first."""
        self.close_connection = True
        try:
            upstream = socket.create_connection((peerlib.LOCALHOST, self.camera.args.rtsp_port), timeout=10)
        except OSError as e:
            peerlib.log(f"the RTSP server on port {self.camera.args.rtsp_port} does not answer: {e}")
            self.answer(502, b"the stream's server does not answer\n")
            return
        upstream.settimeout(None)
        head = f"{self.command} {self.path} {self.request_version}\r\n"
        head += "".join(f"{name}: {value}\r\n" for name, value in self.headers.items()) + "\r\n"

        def upward():
            try:
                upstream.sendall(head.encode("latin-1"))
                while True:
                    data = self.rfile.read1(65536)
                    if not data:
                        break
                    upstream.sendall(data)
            except (OSError, ValueError):
                pass
            try:
                upstream.shutdown(socket.SHUT_WR)
            except OSError:
                pass

        sender = threading.Thread(target=upward, daemon=True)
        sender.start()
        try:
            while True:
                data = upstream.recv(65536)
                if not data:
                    break
                self.wfile.write(data)
                self.wfile.flush()
        except (OSError, ValueError):
            pass
        finally:
            upstream.close()
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            sender.join(timeout=5)

    def relay_mjpeg(self, path, query):
        """Passes the MJPEG peer's answer to this request on as it is (a close-delimited body)."""
        target = path + ("?" + query if query else "")
        self.close_connection = True
        try:
            upstream = socket.create_connection((peerlib.LOCALHOST, self.camera.args.mjpeg_port), timeout=10)
        except OSError as e:
            peerlib.log(f"the MJPEG peer on port {self.camera.args.mjpeg_port} does not answer: {e}")
            self.answer(502, b"the stream's server does not answer\n")
            return
        with upstream:
            try:
                upstream.sendall(f"GET {target} HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n".encode())
                upstream.settimeout(30)
                while True:
                    data = upstream.recv(65536)
                    if not data:
                        break
                    self.wfile.write(data)
                    self.wfile.flush()
            except OSError:
                pass  # either side went away: the stream ends

    def answer(self, status, body, content_type="text/plain", challenges=(), extra=()):
        self.send_response(status)
        for challenge in challenges:
            self.send_header("WWW-Authenticate", challenge)
        for name, value in extra:
            self.send_header(name, value)
        if status != 204:
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if status != 204 and body:
            self.wfile.write(body)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--auth", choices=("digest", "basic", "either", "none"), default="digest")
    ap.add_argument("--user", default="admin")
    ap.add_argument("--password", default="cam secret")
    ap.add_argument("--form", choices=tuple(FORM_FILES), default="current")
    ap.add_argument("--fixtures", default=FIXTURES)
    ap.add_argument("--address", default=peerlib.LOCALHOST, help="127.0.0.1, or ::1 for IPv6")
    ap.add_argument("--port", type=int, default=0, help="the plain HTTP port (0 = a free one)")
    ap.add_argument("--https-port", type=int, default=0)
    ap.add_argument("--script", action="append", default=[])
    ap.add_argument("--rtsp-port", type=int, default=0, help="the port of the server that streams this camera")
    ap.add_argument("--rtsp-mount", default="live1.sdp", help="the access name of its streams there")
    ap.add_argument("--codec", choices=("h264", "h265", "mjpeg"), default="h264",
                    help="the streams' codec (with --rtsp-port or --mjpeg-port)")
    ap.add_argument("--mjpeg-port", type=int, default=0,
                    help="the MJPEG server push peer its HTTP stream is relayed from (with --codec mjpeg)")
    ap.add_argument("--name", help="the camera's name (system_hostname)")
    ap.add_argument("--model", help="the camera's model name")
    ap.add_argument("--lens", help="the lens model of channel 0 (a fisheye camera's)")
    ap.add_argument("--resolution", help="the first stream's resolution, WxH")
    ap.add_argument("--sip-port", type=int, help="the SIP port of its two-way audio (network_sip_port)")
    ap.add_argument("--device-id", help="its cloud device ID (system_info_deviceid)")
    ap.add_argument("--control-file", help="a PTZ camera's view and outputs, written here for its RTSP peer")
    ap.add_argument("--cert", help="the HTTPS certificate (PEM) to present instead of a new one")
    ap.add_argument("--key", help="the private key (PEM) of --cert")
    peerlib.add_common_arguments(ap)
    args = ap.parse_args()
    if args.mjpeg_port and args.codec != "mjpeg":
        peerlib.fail("--mjpeg-port goes with --codec mjpeg")
    if bool(args.cert) != bool(args.key):
        peerlib.fail("--cert and --key go together")
    for option, value in (("--name", args.name), ("--model", args.model), ("--lens", args.lens),
                          ("--resolution", args.resolution), ("--device-id", args.device_id)):
        if value is not None and (not value or re.search(r"['\r\n]", value)):
            peerlib.fail(f"{option} wants a value without quotes or line breaks, not {value!r}")
    if args.resolution is not None and not re.fullmatch(r"[1-9][0-9]*x[1-9][0-9]*", args.resolution):
        peerlib.fail(f"--resolution wants WxH, not {args.resolution!r}")
    if args.sip_port is not None and not 0 < args.sip_port < 65536:
        peerlib.fail(f"--sip-port wants a port, not {args.sip_port}")
    try:
        camera = Camera(args)
    except (OSError, ValueError) as e:
        peerlib.fail(f"bad arguments: {e}")
    peer = peerlib.Peer(args.lifetime)
    Handler.camera = camera
    peerlib.serve_http_and_https(peer, args.address, args.https_port, Handler, "cgi-camera",
                                 (args.cert, args.key) if args.cert else None, args.port)
    os._exit(0)


if __name__ == "__main__":
    main()
