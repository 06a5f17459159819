#!/usr/bin/python3
"""HTTP fixture: the replies a real server will not give on demand, for the HTTP client's tests.

  http_fixture.py [--address 127.0.0.1] [--lifetime 120]

Standard library only. Prints "READY <port>" once it listens (on 127.0.0.1, or on ::1 with
--address ::1), then one line per request it reads:

  REQUEST <method> <target> conn=<n> [head=<escaped head>] [body=<escaped body>]

(n counts the connections from 1; head is printed for the tunnel paths, body for POSTs with a
Content-Length other than 32767), and for the long-lived tunnel POST one line per piece of its
body as it arrives: "POSTDATA conn=<n> <escaped bytes>". Escaped text is Python's repr of the
bytes without the b'' around it.

Connections are HTTP/1.1 and kept open between requests unless a path says otherwise. Paths
(the query is ignored unless stated):

  /ok                 200, Content-Length, body "fixture ok"
  /split-head         200 whose status line and header come in five writes 30 ms apart,
                      body "split reply!"
  /chunked            200 with the chunked coding: extensions, a trailer, each chunk its own write;
                      the body is "chunked body, in three pieces"
  /no-length          200 without Content-Length in two writes, then the connection closes; the
                      body is "no length here, the end is the close"
  /zero-length        200 with Content-Length 0; the connection stays open
  /error500           500 with the body "the server failed"
  /unavailable        503
  /proxy              407 with a Basic proxy challenge, every time
  /never              reads the request and never answers (the connection stays open)
  /reset-mid-body     200 announcing 100000 bytes, 2000 sent, then a reset (RST)
  /close-mid-body     200 announcing 1000 bytes, 10 sent, then a normal close
  /not-http           a reply that is not HTTP ("SIP/2.0 200 OK")
  /huge-head          a reply head of 600000 bytes that never ends
  /too-large          200 announcing 17000000 bytes (nothing of it sent)
  /too-large-chunked  a chunked body of 17 x 1 MiB
  /big                200 with 4 MiB of a byte pattern (byte i is i*7 % 251)
  /tunnel             the GET half of a tunnel: "HTTP/1.0 200 OK" and a Content-Type of
                      application/x-fixture-tunnelled, then by the query:
                        reply=split   a length-prefixed reply ("OPEN WXM/1.0 200 OK...") in three
                                      writes, then "\\x00\\x05hello"
                        reply=merged  the reply and "\\x00\\x05hello" in one write
                        reply=bad     a reply whose text does not begin with "OPEN WXM/1.0"
                        (none)        nothing
                      and with stream=<n>, n bytes of the /big pattern in writes of 500 bytes
                      5 ms apart; then the connection stays open. POSTs to /tunnel are read and
                      logged.
  /tunnel-refused     404
Anything else: 404.
"""

import argparse
import os
import socket
import struct
import sys
import threading
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peerlib  # noqa: E402

_print_lock = threading.Lock()
_conn_lock = threading.Lock()
_conn_count = 0

OPEN_REPLY_TEXT = b"OPEN WXM/1.0 200 OK\r\nSession: fixture\r\n\r\n"
TUNNEL_TYPE = b"application/x-fixture-tunnelled"


def say(line):
    with _print_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def esc(data):
    return repr(bytes(data))[2:-1]


def pattern(count):
    return bytes((i * 7) % 251 for i in range(count))


BIG = pattern(4 * 1024 * 1024)


class Closed(Exception):
    pass


class Connection:
    def __init__(self, sock, number):
        self.sock = sock
        self.number = number
        self.buffer = b""

    def recv_more(self):
        data = self.sock.recv(65536)
        if not data:
            raise Closed()
        self.buffer += data

    def read_head(self):
        while b"\r\n\r\n" not in self.buffer:
            if len(self.buffer) > 65536:
                raise Closed()
            self.recv_more()
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        return head + b"\r\n\r\n"

    def read_exact(self, count):
        while len(self.buffer) < count:
            self.recv_more()
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data

    def send(self, data):
        self.sock.sendall(data)


def header_value(head, name):
    for line in head.split(b"\r\n")[1:]:
        key, _, value = line.partition(b":")
        if key.strip().lower() == name.lower():
            return value.strip()
    return None


def reply(conn, status, body=b"", extra=b""):
    conn.send(b"HTTP/1.1 " + status + b"\r\nContent-Length: " + str(len(body)).encode() + b"\r\n" + extra +
              b"\r\n" + body)


def serve_tunnel_get(conn, query):
    conn.send(b"HTTP/1.0 200 OK\r\nServer: fixture\r\nContent-Type: " + TUNNEL_TYPE + b"\r\n\r\n")
    after = b"\x00\x05hello"
    text = OPEN_REPLY_TEXT if "reply=bad" not in query else b"CLOSE WXM/1.0 400 Bad\r\n\r\n"
    message = struct.pack(">H", len(text)) + text
    if "reply=split" in query:
        for piece in (message[:1], message[1:9], message[9:]):
            time.sleep(0.03)
            conn.send(piece)
        time.sleep(0.03)
        conn.send(after)
    elif "reply=merged" in query or "reply=bad" in query:
        time.sleep(0.03)
        conn.send(message + after)
    for element in query.split("&"):
        if element.startswith("stream="):
            data = BIG[:int(element[len("stream="):])]
            for at in range(0, len(data), 500):
                conn.send(data[at:at + 500])
                time.sleep(0.005)
    # The tunnel stays open until the client closes it or the fixture stops.
    while True:
        conn.recv_more()


def serve_tunnel_post(conn, head, length):
    if length != 32767:
        body = conn.read_exact(length)
        say(f"REQUEST POST /tunnel conn={conn.number} head={esc(head)} body={esc(body)}")
        return True
    say(f"REQUEST POST /tunnel conn={conn.number} head={esc(head)}")
    # The long-lived POST: its body is the stream, logged piece by piece.
    while True:
        if conn.buffer:
            say(f"POSTDATA conn={conn.number} {esc(conn.buffer)}")
            conn.buffer = b""
        conn.recv_more()


def serve_request(conn):
    """Serves one request; returns False when the connection is to end."""
    head = conn.read_head()
    request_line = head.split(b"\r\n", 1)[0].decode("latin-1")
    parts = request_line.split(" ")
    if len(parts) != 3:
        return False
    method, target = parts[0], parts[1]
    path, _, query = target.partition("?")
    length = int(header_value(head, b"Content-Length") or b"0")
    if method == "POST" and path == "/tunnel":
        return serve_tunnel_post(conn, head, length)
    body = conn.read_exact(length) if length else b""
    line = f"REQUEST {method} {target} conn={conn.number}"
    if path.startswith("/tunnel"):
        line += f" head={esc(head)}"
    if body:
        line += f" body={esc(body)}"
    say(line)

    if path == "/ok":
        reply(conn, b"200 OK", b"fixture ok")
    elif path == "/split-head":
        conn.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        for piece in (b"HTTP/1.1 20", b"0 OK\r\nContent-Le", b"ngth: 12\r\n", b"\r", b"\nsplit reply!"):
            conn.send(piece)
            time.sleep(0.03)
    elif path == "/chunked":
        conn.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        conn.send(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
        for piece in (b"e;piece=1\r\nchunked body, \r\n", b"3\r\nin \r\n", b"00c\r\nthree pieces\r\n",
                      b"0\r\nX-Trailer: yes\r\n\r\n"):
            time.sleep(0.02)
            conn.send(piece)
    elif path == "/no-length":
        conn.send(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nno length here, ")
        time.sleep(0.03)
        conn.send(b"the end is the close")
        return False
    elif path == "/zero-length":
        reply(conn, b"200 OK")
    elif path == "/error500":
        reply(conn, b"500 Internal Server Error", b"the server failed")
    elif path == "/unavailable":
        reply(conn, b"503 Service Unavailable")
    elif path == "/proxy":
        reply(conn, b"407 Proxy Authentication Required", b"", b'Proxy-Authenticate: Basic realm="proxy"\r\n')
    elif path == "/never":
        while True:
            conn.recv_more()
    elif path == "/reset-mid-body":
        conn.send(b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + pattern(2000))
        time.sleep(0.05)
        conn.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        return False
    elif path == "/close-mid-body":
        conn.send(b"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + pattern(10))
        return False
    elif path == "/not-http":
        conn.send(b"SIP/2.0 200 OK\r\nContent-Length: 0\r\n\r\n")
    elif path == "/huge-head":
        conn.send(b"HTTP/1.1 200 OK\r\nX-Long: " + b"a" * 600000)
        while True:
            conn.recv_more()
    elif path == "/too-large":
        conn.send(b"HTTP/1.1 200 OK\r\nContent-Length: 17000000\r\n\r\n")
        while True:
            conn.recv_more()
    elif path == "/too-large-chunked":
        conn.send(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
        chunk = b"100000\r\n" + b"z" * 0x100000 + b"\r\n"
        for _ in range(17):
            conn.send(chunk)
        conn.send(b"0\r\n\r\n")
    elif path == "/big":
        reply(conn, b"200 OK", BIG)
    elif path == "/tunnel":
        serve_tunnel_get(conn, query)
    else:
        reply(conn, b"404 Not Found", b"no such page")
    return True


def serve(sock, number):
    conn = Connection(sock, number)
    try:
        while serve_request(conn):
            pass
    except (Closed, OSError, ValueError):
        pass
    finally:
        try:
            sock.close()
        except OSError:
            pass


def main():
    global _conn_count
    ap = argparse.ArgumentParser()
    ap.add_argument("--address", default=peerlib.LOCALHOST, help="127.0.0.1, or ::1 to listen on IPv6")
    peerlib.add_common_arguments(ap)
    args = ap.parse_args()
    peer = peerlib.Peer(args.lifetime)
    if ":" in args.address:
        listener = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((args.address, 0))
        listener.listen(64)
    else:
        listener = peerlib.bind_tcp(host=args.address, backlog=64)

    def accept_loop():
        global _conn_count
        while True:
            try:
                sock, _ = listener.accept()
            except OSError:
                return
            with _conn_lock:
                _conn_count += 1
                number = _conn_count
            threading.Thread(target=serve, args=(sock, number), daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    peer.ready(listener.getsockname()[1])
    peer.wait()
    os._exit(0)


if __name__ == "__main__":
    main()
