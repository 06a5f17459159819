#!/usr/bin/python3
"""HTTP(S) peer for the URL session's tests: what a device does to a request on demand.

  url_peer.py [--cert C --key K] [--port P] [--user alice --password secret] [--lifetime 120]

Standard library only. With --cert and --key it speaks TLS with that certificate. It listens on
--port (a free one unless given, so that a restarted peer can take its predecessor's). Prints
"READY <port>" once it listens on 127.0.0.1, then one line per request it reads:

  REQUEST <method> <target> auth=<scheme or none> cookie=<Cookie header or -> body=<length>

With --log-connections it also prints, for every connection it accepts, "CONNECTION tls=ok" once
its TLS handshake succeeded or "CONNECTION tls=failed <reason>" when the client gave it up (a
client that refuses the certificate), so that a test can tell a client kept away from one that
never came.

Connections are HTTP/1.1 and kept open between requests, unless the request says
"Connection: close". Paths (by the part before '?'):

  /ok              200, body "url peer ok"
  /basic           Basic only (--user/--password): 401 with a Basic challenge unless the
                   Authorization matches, then 200 "basic ok"
  /headers         200, the request's head as the body
  /reset           reads the request and closes with SO_LINGER 0 (a reset), no answer
  /close-mid-body  200 announcing 1000 bytes, 10 sent, then a normal close
  /never           reads the request and never answers
  /big?n=<N>       200 with N bytes ("x" repeated)
  /redirect?to=<U> 302 to U (U percent-decoded)
  /loop            302 to itself
  /set-cookie      200 with "Set-Cookie: session=s3cr3t; Path=/"
  /empty           204
Anything else: 404.
"""

import argparse
import base64
import os
import socket
import ssl
import struct
import sys
import threading
import urllib.parse

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peerlib  # noqa: E402

_print_lock = threading.Lock()


def say(line):
    with _print_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def read_head(conn, buffered):
    data = buffered
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None, b""
        data += chunk
        if len(data) > 1 << 20:
            return None, b""
    head, rest = data.split(b"\r\n\r\n", 1)
    return head, rest


def reply(conn, status, reason, body=b"", headers=()):
    lines = [f"HTTP/1.1 {status} {reason}", f"Content-Length: {len(body)}"]
    lines.extend(headers)
    conn.sendall(("\r\n".join(lines) + "\r\n\r\n").encode() + body)


def serve(conn, args):
    rest = b""
    while True:
        head, rest = read_head(conn, rest)
        if head is None:
            return
        lines = head.decode("latin-1").split("\r\n")
        method, target, _ = (lines[0].split(" ") + ["", "", ""])[:3]
        fields = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            fields[name.strip().lower()] = value.strip()
        length = int(fields.get("content-length", "0") or 0)
        while len(rest) < length:
            chunk = conn.recv(65536)
            if not chunk:
                return
            rest += chunk
        rest = rest[length:]
        auth = fields.get("authorization", "")
        scheme = auth.split(" ", 1)[0] if auth else "none"
        say(f"REQUEST {method} {target} auth={scheme} cookie={fields.get('cookie', '-')} body={length}")
        path, _, query = target.partition("?")
        params = urllib.parse.parse_qs(query)
        if path == "/ok":
            reply(conn, 200, "OK", b"url peer ok")
        elif path == "/basic":
            expected = "Basic " + base64.b64encode(f"{args.user}:{args.password}".encode()).decode()
            if auth == expected:
                reply(conn, 200, "OK", b"basic ok")
            else:
                reply(conn, 401, "Unauthorized", b"no", ['WWW-Authenticate: Basic realm="url peer"'])
        elif path == "/headers":
            reply(conn, 200, "OK", head)
        elif path == "/reset":
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            conn.close()
            return
        elif path == "/close-mid-body":
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n0123456789")
            return
        elif path == "/never":
            threading.Event().wait()
        elif path == "/big":
            n = int(params.get("n", ["0"])[0])
            reply(conn, 200, "OK", b"x" * n)
        elif path == "/redirect":
            reply(conn, 302, "Found", b"", ["Location: " + params.get("to", ["/ok"])[0]])
        elif path == "/loop":
            reply(conn, 302, "Found", b"", ["Location: /loop"])
        elif path == "/set-cookie":
            reply(conn, 200, "OK", b"cookie set", ["Set-Cookie: session=s3cr3t; Path=/"])
        elif path == "/empty":
            conn.sendall(b"HTTP/1.1 204 No Content\r\n\r\n")
        else:
            reply(conn, 404, "Not Found", b"not here")
        if fields.get("connection", "").lower() == "close":
            return


def handle(raw, args, context):
    conn = raw
    try:
        # Answers go out at once (no Nagle wait behind the TLS session tickets).
        raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if context is not None:
            try:
                conn = context.wrap_socket(raw, server_side=True)
            except (OSError, ssl.SSLError) as e:
                if args.log_connections:
                    say(f"CONNECTION tls=failed {e}")
                raise
            if args.log_connections:
                say("CONNECTION tls=ok")
        serve(conn, args)
    except (OSError, ssl.SSLError, ValueError):
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def main():
    ap = argparse.ArgumentParser()
    peerlib.add_common_arguments(ap)
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--user", default="alice")
    ap.add_argument("--password", default="secret")
    ap.add_argument("--log-connections", action="store_true", help="a line for every connection and its handshake")
    args = ap.parse_args()
    peer = peerlib.Peer(args.lifetime)
    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
    sock = peerlib.bind_tcp(args.port)

    def accept_loop():
        while True:
            try:
                raw, _ = sock.accept()
            except OSError:
                return
            threading.Thread(target=handle, args=(raw, args, context), daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    peer.ready(sock.getsockname()[1])
    peer.wait()


if __name__ == "__main__":
    main()
