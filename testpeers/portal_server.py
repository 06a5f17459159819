#!/usr/bin/env python3
"""The cloud portal as a test peer: HTTPS POST "/service" under the test CA (testca.py).

  portal_server.py --ca-dir D [--script JSON] [--untrusted] [--port 0] [--lifetime 120]

Standard library only (openssl makes the certificates). The certificate is a leaf of the CA in
folder D (made there when missing), or with --untrusted a self-signed one from outside the CA.
Prints "CA <path>", then "READY <port>", then for each request one line

  REQUEST <ServiceID> body=<the request body as JSON text> cookie=<the Cookie header or ->
          ctype=<the Content-Type>

(all on one line), where every "Password" value, at any depth, reads "***": no password reaches
the printed log. The answer to each "ServiceID" comes from the script, a JSON object from the
service name to a list of answers used in turn (the last one again once the list is used up);
a service the script does not name is answered {"Status":0}. An answer is an object with:

  "body"          the reply: a JSON value (sent as its JSON text) or, with "raw", a text as is
  "raw"           true: "body" is sent as it is (not JSON, say)
  "status"        the HTTP status (200)
  "content_type"  the Content-Type ("application/json")
  "delay"         seconds to wait before answering
  "set_cookie"    true: add "Set-Cookie: connect.sid=<new id>; Path=/; Secure; HttpOnly"
  "password"      the "Password" the request should carry: prints "PASSWORD <ServiceID> match" or
                  "PASSWORD <ServiceID> mismatch" after the request line (the value itself never)

Connections close after each answer. A request that is not a POST to /service gets 404.
"""

import argparse
import itertools
import json
import os
import re
import secrets
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import peerlib
import testca


MASK = "***"
# A "Password" member and its value (a JSON text, number, flag or null), wherever it stands.
PASSWORD_MEMBER = re.compile(
    r'("Password"\s*:\s*)(?:"(?:[^"\\]|\\.)*"|-?[0-9][0-9.eE+-]*|true|false|null)')


def masked_value(value):
    """The value with every "Password" member's value, at any depth, replaced by MASK."""
    if isinstance(value, dict):
        return {k: (MASK if k == "Password" else masked_value(v)) for k, v in value.items()}
    if isinstance(value, list):
        return [masked_value(v) for v in value]
    return value


def holds_password(value):
    if isinstance(value, dict):
        return any((k == "Password" and v != MASK) or holds_password(v) for k, v in value.items())
    if isinstance(value, list):
        return any(holds_password(v) for v in value)
    return False


def masked_text(text):
    """The text as it was, but for the values of its "Password" members. A member the pattern
    cannot see (a key written with escapes) makes the whole text the masked JSON dump; a text
    that is no JSON keeps only what the pattern masked."""
    out = PASSWORD_MEMBER.sub(lambda m: m.group(1) + '"' + MASK + '"', text)
    try:
        parsed = json.loads(out)
    except ValueError:
        return out
    if holds_password(parsed):
        return json.dumps(masked_value(parsed), separators=(",", ":"), ensure_ascii=False)
    return out


def password_of(request):
    return request.get("Password") if isinstance(request, dict) else None


class Portal:
    def __init__(self, script):
        self.script = script
        self.used = {}
        self.lock = threading.Lock()

    def answer(self, service):
        with self.lock:
            answers = self.script.get(service)
            if not answers:
                return {"body": {"Status": 0}}
            n = self.used.get(service, 0)
            self.used[service] = n + 1
            return answers[min(n, len(answers) - 1)]


def make_handler(portal):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            self.send(404, b"", "text/plain")

        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if 0 < length < 1_000_000 else b""
            if self.path != "/service":
                return self.send(404, b"", "text/plain")
            request = None
            try:
                request = json.loads(body)
                service = request.get("ServiceID", "") if isinstance(request, dict) else ""
            except ValueError:
                service = ""
            line = "REQUEST {} body={} cookie={} ctype={}".format(
                service or "-", masked_text(body.decode("utf-8", "replace")).replace("\n", " "),
                self.headers.get("Cookie") or "-", self.headers.get("Content-Type") or "-")
            peerlib.say(line)
            answer = portal.answer(service)
            if "password" in answer:
                verdict = "match" if password_of(request) == answer["password"] else "mismatch"
                peerlib.say(f"PASSWORD {service or '-'} {verdict}")
            if answer.get("delay"):
                time.sleep(float(answer["delay"]))
            if answer.get("raw"):
                data = str(answer.get("body", "")).encode()
            else:
                data = json.dumps(answer.get("body", {"Status": 0})).encode()
            extra = []
            if answer.get("set_cookie"):
                extra.append(("Set-Cookie", f"connect.sid=s%3A{secrets.token_hex(12)}; Path=/; Secure; HttpOnly"))
            self.send(int(answer.get("status", 200)), data, answer.get("content_type", "application/json"), extra)

        def send(self, status, data, ctype, extra=()):
            try:
                self.send_response(status)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Connection", "close")
                for name, value in extra:
                    self.send_header(name, value)
                self.end_headers()
                self.wfile.write(data)
                self.close_connection = True
            except OSError:
                pass

    return Handler


def main():
    ap = argparse.ArgumentParser(description="cloud portal test peer")
    peerlib.add_common_arguments(ap)
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--ca-dir", required=True)
    ap.add_argument("--script", default="{}")
    ap.add_argument("--untrusted", action="store_true")
    args = ap.parse_args()
    try:
        script = json.loads(args.script)
        if not isinstance(script, dict) or not all(isinstance(v, list) for v in script.values()):
            raise ValueError("the script is an object of lists")
    except ValueError as e:
        peerlib.fail(f"bad --script: {e}")
    peer = peerlib.Peer(args.lifetime)
    paths = testca.make(args.ca_dir, "portal")
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    if args.untrusted:
        context.load_cert_chain(paths["untrusted_cert"], paths["untrusted_key"])
    else:
        context.load_cert_chain(paths["cert"], paths["key"])
    server = ThreadingHTTPServer((peerlib.LOCALHOST, args.port), make_handler(Portal(script)))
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
