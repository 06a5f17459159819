#!/usr/bin/python3
"""The usage log's server as a test peer: a UDP socket that takes the application's usage
records and prints each one opened.

  /usr/bin/python3 usage_log_sink.py --key-file FILE [--port 0] [--lifetime 120]

--key-file holds the 64 hex digits of the key the records are sealed with (upper-case hex of
AES-256-CBC, PKCS#7 padded, the IV being the key's first 16 bytes; opened with p2pframe.py,
written apart from the client). Prints "READY <port>" once it listens on 127.0.0.1, then one
line per datagram:

  RECORD <the record's JSON text, on one line>
  UNREADABLE <n> bytes from <address>:<port>: <why>
"""

import argparse
import json
import os
import socket
import sys
import threading

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import p2pframe  # noqa: E402
import peerlib  # noqa: E402


def opened(data, key):
    """The record of one datagram as one line of JSON; ValueError when it cannot be opened."""
    try:
        plain = p2pframe.decrypt_hex(data.strip(), key)
    except UnicodeDecodeError as e:
        raise ValueError("not hex text") from e
    text = plain.rstrip(b"\x00").decode("utf-8")
    try:
        return json.dumps(json.loads(text), separators=(",", ":"))
    except ValueError:
        return json.dumps(text)  # opened, but not JSON: shown as a quoted text


def main():
    ap = argparse.ArgumentParser(description="prints the usage records sent to it")
    peerlib.add_common_arguments(ap)
    ap.add_argument("--key-file", required=True)
    ap.add_argument("--port", type=int, default=0)
    args = ap.parse_args()
    peer = peerlib.Peer(args.lifetime)
    try:
        with open(args.key_file, encoding="ascii") as f:
            key = f.read().strip()
        if len(key) != 64 or any(c not in "0123456789abcdefABCDEF" for c in key):
            peerlib.fail("the key file does not hold 64 hex digits")
        sock = peerlib.bind_udp(args.port)
    except OSError as e:
        peerlib.fail(f"cannot set up the sink: {e!r}")

    def serve():
        while True:
            try:
                data, source = sock.recvfrom(65536)
            except OSError:
                return
            try:
                peerlib.say(f"RECORD {opened(data, key)}")
            except ValueError as e:
                peerlib.say(f"UNREADABLE {len(data)} bytes from {source[0]}:{source[1]}: {e}")

    threading.Thread(target=serve, name="usage-log-sink", daemon=True).start()
    peer.ready(sock.getsockname()[1])
    peer.wait()


if __name__ == "__main__":
    main()
