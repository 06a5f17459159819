#!/usr/bin/env python3
"""Floods a SIP agent's UDP port with datagrams that must be dropped whole or answered and ended.

    sip_flood.py --target HOST:PORT [--rounds N]

Each round sends: a response with status 700, a request whose Via says TCP, responses that
match no transaction (200 to OPTIONS, 486 to INVITE, 100 to INFO), requests that create server
transactions (OPTIONS, BYE and INFO for no dialog, REGISTER), and datagrams that do not parse
(garbage, a cut header block, a bad Content-Length, one larger than any read). Prints
"READY <its own port>" first, sends everything, and exits 0.
"""

import argparse
import os
import random
import socket
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peerlib  # noqa: E402


def message(start, method, cseq_method, branch, via="UDP", extra="", body=""):
    call = "%032x@127.0.0.1" % random.getrandbits(128)
    return (f"{start}\r\n"
            f"Via: SIP/2.0/{via} 127.0.0.1:5999;branch=z9hG4bK-{branch}\r\n"
            f"From: <sip:flood@127.0.0.1>;tag={random.getrandbits(32):08x}\r\n"
            f"To: <sip:talk@127.0.0.1>\r\n"
            f"Call-ID: {call}\r\n"
            f"CSeq: 1 {cseq_method}\r\n"
            f"{extra}"
            f"Content-Length: {len(body)}\r\n\r\n{body}").encode()


def round_datagrams(n):
    b = lambda: "%032x" % random.getrandbits(128)  # noqa: E731
    return [
        message("SIP/2.0 700 Beyond", None, "OPTIONS", b()),
        message("SIP/2.0 999 Beyond", None, "INVITE", b()),
        message("OPTIONS sip:talk@127.0.0.1 SIP/2.0", "OPTIONS", "OPTIONS", b(), via="TCP"),
        message("SIP/2.0 200 OK", None, "OPTIONS", b()),
        message("SIP/2.0 486 Busy Here", None, "INVITE", b()),
        message("SIP/2.0 100 Trying", None, "INFO", b()),
        message("OPTIONS sip:talk@127.0.0.1 SIP/2.0", "OPTIONS", "OPTIONS", b()),
        message("BYE sip:talk@127.0.0.1 SIP/2.0", "BYE", "BYE", b()),
        message("INFO sip:talk@127.0.0.1 SIP/2.0", "INFO", "INFO", b()),
        message("REGISTER sip:talk@127.0.0.1 SIP/2.0", "REGISTER", "REGISTER", b()),
        b"\x00\xff garbage %d" % n,
        b"OPTIONS sip:talk@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1",
        message("OPTIONS sip:talk@127.0.0.1 SIP/2.0", "OPTIONS", "OPTIONS", b()).replace(
            b"Content-Length: 0", b"Content-Length: 99999"),
        b"SIP/2.0 200 OK\r\n" + b"X: " + b"a" * 1600 + b"\r\n\r\n",
    ]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--target", required=True)
    ap.add_argument("--rounds", type=int, default=10)
    args = ap.parse_args()
    host, port = args.target.rsplit(":", 1)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((peerlib.LOCALHOST, 0))
    print(f"READY {sock.getsockname()[1]}", flush=True)
    for n in range(args.rounds):
        for datagram in round_datagrams(n):
            sock.sendto(datagram, (host, int(port)))
    sock.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
