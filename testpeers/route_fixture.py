#!/usr/bin/python3
"""The routes of one cloud device, for the tests of device rolling.

  route_fixture.py --device-id ID [--other-id ID] [--auth none|basic] [--user U] [--password P]
                   [--route NAME=ACTION[,ACTION...]]... [--lifetime 120]

Standard library only (openssl makes the certificate). Serves HTTPS getparam on five loopback
addresses, each on a free port of its own, all with one self-signed certificate made at start:

  lan     127.0.0.2   the device's LAN address
  public  127.0.0.3   its public address
  relay   127.0.0.4   the relay server
  other   127.0.0.5   another device's address (answers with --other-id)
  tunnel  127.0.0.1   the end of the device's P2P tunnel

Before READY (whose port is the tunnel's) it prints "ROUTE <name> <address> <port>" for each.

Answer: 200 with a parameter answer whose system_info_deviceid and system_info_serialnumber name
the device ("key='value'" lines ending in CR LF). Authentication "basic" asks for --user and
--password with a Basic challenge; a request without them (or with others) gets 401.

Actions, per route; they combine:
  id:ID        name ID instead of the device (a wrong ID)
  echo         name the ID that the request's "cameraID" gives (many devices on one route)
  status:N     answer N with an empty body
  delay:MS     wait MS milliseconds before answering
  silent       never answer (the connection stays open)
  hold         answer only once the test has let held answers go (SIGUSR1 to this process;
               from then on nothing is held); the connection then stays open until the client
               closes it
  fail-after:N:S   the first N requests answer as above, every later one gets status S

One line per request on stdout, once it was read:
  REQUEST <route> <target> auth=<Basic|none> user=<name|-> password=<text|->
and, for a held answer, one line once the client has closed that connection (a client that
closes only after it has handled the answer has then handled it):
  CLOSED <route>
"""

import argparse
import base64
import http.server
import os
import shutil
import signal
import socket
import socketserver
import ssl
import sys
import tempfile
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peerlib  # noqa: E402

ADDRESSES = {
    "lan": "127.0.0.2",
    "public": "127.0.0.3",
    "relay": "127.0.0.4",
    "other": "127.0.0.5",
    "tunnel": "127.0.0.1",
}

_print_lock = threading.Lock()
_released = threading.Event()  # set once the test lets held answers go


def say(line):
    with _print_lock:
        peerlib.say(line)


def parse_actions(text):
    actions = {"id": None, "echo": False, "status": None, "delay": 0, "silent": False, "hold": False,
               "fail_after": None}
    for item in filter(None, text.split(",")):
        name, _, value = item.partition(":")
        if name == "id":
            actions["id"] = value
        elif name == "echo":
            actions["echo"] = True
        elif name == "status":
            actions["status"] = int(value)
        elif name == "delay":
            actions["delay"] = int(value)
        elif name == "silent":
            actions["silent"] = True
        elif name == "hold":
            actions["hold"] = True
        elif name == "fail-after":
            count, _, status = value.partition(":")
            actions["fail_after"] = (int(count), int(status))
        else:
            peerlib.fail(f"unknown action {item!r}")
    return actions


def wait_for_release():
    """Sets _released at the first SIGUSR1 (blocked in every thread, so it waits here until taken)."""
    signal.sigwait({signal.SIGUSR1})
    _released.set()


def answer_body(device_id, route):
    lines = [
        f"system_hostname='route-{route}'",
        "system_info_modelname='RF100'",
        f"system_info_serialnumber='{device_id}'",
        f"system_info_deviceid='{device_id}'",
        "system_info_firmwareversion='RF100-0100a'",
    ]
    return ("\r\n".join(lines) + "\r\n").encode()


class Route:
    def __init__(self, name, actions, args):
        self.name = name
        self.actions = actions
        self.args = args
        self.count = 0
        self.lock = threading.Lock()

    def next_number(self):
        with self.lock:
            self.count += 1
            return self.count


def make_handler(route, peer):
    args = route.args

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def credentials(self):
            header = self.headers.get("Authorization", "")
            if not header.startswith("Basic "):
                return "none", None, None
            try:
                user, _, password = base64.b64decode(header[6:]).decode("utf-8", "replace").partition(":")
            except ValueError:
                return "Basic", "?", "?"
            return "Basic", user, password

        def reply(self, status, body=b"", extra=(), close=True):
            self.send_response(status)
            for name, value in extra:
                self.send_header(name, value)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(body)))
            if close:
                self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)
            self.close_connection = close

        def do_GET(self):
            scheme, user, password = self.credentials()
            say(f"REQUEST {route.name} {self.path} auth={scheme} user={user or '-'} password={password or '-'}")
            acts = route.actions
            if args.auth == "basic" and (user != args.user or password != args.password):
                # The connection stays open: the client answers the challenge on it.
                self.reply(401, extra=[("WWW-Authenticate", 'Basic realm="device"')], close=False)
                return
            number = route.next_number()
            if acts["silent"]:
                # No answer; the connection stays open until the peer stops.
                while not peer.stopping:
                    time.sleep(0.2)
                self.close_connection = True
                return
            if acts["hold"]:
                while not _released.wait(0.2):
                    if peer.stopping:
                        self.close_connection = True
                        return
            if acts["delay"]:
                time.sleep(acts["delay"] / 1000.0)
            self.answer(acts, number)
            if acts["hold"]:
                self.wait_for_client_close()

        def answer(self, acts, number):
            if acts["fail_after"] and number > acts["fail_after"][0]:
                self.reply(acts["fail_after"][1])
                return
            if acts["status"] is not None:
                self.reply(acts["status"])
                return
            device_id = args.other_id if route.name == "other" else args.device_id
            if acts["id"] is not None:
                device_id = acts["id"]
            if acts["echo"]:
                query = urllib.parse.urlsplit(self.path).query
                for item in query.split("&"):
                    key, _, value = item.partition("=")
                    if key == "cameraID":
                        device_id = value
            self.reply(200, answer_body(device_id, route.name))

        def wait_for_client_close(self):
            # The answer has gone out; the connection is closed here only after the client closed it.
            try:
                while self.connection.recv(4096):
                    pass
            except TimeoutError:
                return  # the client kept it: no CLOSED line
            except OSError:
                pass  # reset: closed as well
            say(f"CLOSED {route.name}")

    return Handler


class TLSServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    request_queue_size = 512
    allow_reuse_address = True

    def __init__(self, address, handler, context):
        super().__init__(address, handler)
        self.context = context

    def finish_request(self, request, client_address):
        # The handshake runs on the connection's own thread, so a slow client holds up no other.
        request.settimeout(30)
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        self.RequestHandlerClass(tls, client_address, self)

    def handle_error(self, request, client_address):
        pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--device-id", required=True)
    ap.add_argument("--other-id", default="FFFFFFFFFFFFFFFF")
    ap.add_argument("--auth", choices=("none", "basic"), default="none")
    ap.add_argument("--user", default="admin")
    ap.add_argument("--password", default="")
    ap.add_argument("--route", action="append", default=[])
    peerlib.add_common_arguments(ap)
    args = ap.parse_args()

    scripts = {}
    for item in args.route:
        name, _, actions = item.partition("=")
        if name not in ADDRESSES:
            peerlib.fail(f"unknown route {name!r}")
        scripts[name] = actions

    # Blocked before the first thread starts, so that every thread inherits the mask and the
    # signal waits for wait_for_release instead of ending the process.
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR1})
    peer = peerlib.Peer(args.lifetime)
    threading.Thread(target=wait_for_release, name="release", daemon=True).start()
    folder = tempfile.mkdtemp(prefix="route-fixture-")
    try:
        context, _ = peerlib.server_tls_context(folder, "ec")
        servers = {}
        for name, address in ADDRESSES.items():
            route = Route(name, parse_actions(scripts.get(name, "")), args)
            # Each route on a port number of its own: a test names one route's port on the other
            # routes' addresses to reach nothing there, and a free port picked on one address may
            # carry the number another address was given.
            for _attempt in range(50):
                try:
                    server = TLSServer((address, 0), make_handler(route, peer), context)
                except OSError as e:
                    peerlib.fail(f"cannot listen on {address}: {e}")
                if all(server.server_address[1] != other.server_address[1] for other in servers.values()):
                    break
                server.server_close()
            else:
                peerlib.fail(f"no port number of its own for the route {name}")
            servers[name] = server
            threading.Thread(target=server.serve_forever, daemon=True).start()
        for name, server in servers.items():
            say(f"ROUTE {name} {ADDRESSES[name]} {server.server_address[1]}")
        peer.ready(servers["tunnel"].server_address[1])
        peer.wait()
        for server in servers.values():
            server.shutdown()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
