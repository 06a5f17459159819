#!/usr/bin/env python3
"""Floods a SIP agent's UDP port with datagrams that must be dropped whole or answered and ended.

    sip_flood.py --target 127.0.0.1:PORT [--rounds N]
    sip_flood.py --target 127.0.0.1:PORT --rate R --seconds S [--ports K]
    sip_flood.py --target 127.0.0.1:PORT --burst N

Each round sends: a response with status 700, a request whose Via says TCP, responses that
match no transaction (200 to OPTIONS, 486 to INVITE, 200 to INVITE, 100 to INFO), requests that
create server transactions (INVITE, OPTIONS, BYE and INFO for no dialog, REGISTER), an ACK of
no call, and
datagrams that do not parse (garbage, a cut header block, a bad Content-Length, one larger than
any read). --rounds sends that many rounds at once; --rate sends round after round at R datagrams
a second for S seconds, from K sockets of 127.0.0.1 in turn (R*S datagrams in all); --burst sends
N OPTIONS, each its own transaction, at once. The target must be a loopback address. Prints
"READY <its own first port>" first, sends everything, prints "SENT <datagrams>" and exits 0.
"""

import argparse
import ipaddress
import os
import random
import socket
import sys
import time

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
        message("SIP/2.0 200 OK", None, "INVITE", b(), extra="Contact: <sip:flood@127.0.0.1:5999>\r\n"),
        message("INVITE sip:talk@127.0.0.1 SIP/2.0", "INVITE", "INVITE", b(),
                extra="Contact: <sip:flood@127.0.0.1:5999>\r\nContent-Type: application/sdp\r\n",
                body="v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                     "m=audio 5998 RTP/AVP 0\r\n"),
        message("ACK sip:talk@127.0.0.1 SIP/2.0", "ACK", "ACK", b()),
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


def flood(socks, target, rate, seconds):
    """Round after round, each datagram from the next socket, paced to `rate` a second."""
    total = int(rate * seconds)
    start = time.monotonic()
    sent = 0
    pending = []
    n = 0
    while sent < total:
        due = min(total, int((time.monotonic() - start) * rate) + 1)
        while sent < due:
            if not pending:
                pending = round_datagrams(n)
                n += 1
            socks[sent % len(socks)].sendto(pending.pop(0), target)
            sent += 1
        time.sleep(0.002)
    return sent


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--target", required=True)
    ap.add_argument("--rounds", type=int, default=10)
    ap.add_argument("--rate", type=int, default=0)
    ap.add_argument("--seconds", type=float, default=0)
    ap.add_argument("--ports", type=int, default=1)
    ap.add_argument("--burst", type=int, default=0)
    args = ap.parse_args()
    host, port = args.target.rsplit(":", 1)
    if not ipaddress.ip_address(host).is_loopback:
        peerlib.fail("the flood goes to a loopback address only")
    if args.rate > 10000 or args.seconds > 60 or not 1 <= args.ports <= 64:
        peerlib.fail("a flood is bounded: at most 10000 a second, 60 s and 64 ports")
    target = (host, int(port))
    socks = []
    for _ in range(args.ports):
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.bind((peerlib.LOCALHOST, 0))
        socks.append(sock)
    print(f"READY {socks[0].getsockname()[1]}", flush=True)
    sent = 0
    if args.rate > 0:
        sent = flood(socks, target, args.rate, args.seconds)
    elif args.burst > 0:
        for n in range(args.burst):
            b = "%032x" % random.getrandbits(128)
            socks[0].sendto(message("OPTIONS sip:talk@127.0.0.1 SIP/2.0", "OPTIONS", "OPTIONS", b), target)
            sent += 1
    else:
        for n in range(args.rounds):
            for datagram in round_datagrams(n):
                socks[0].sendto(datagram, target)
                sent += 1
    print(f"SENT {sent}", flush=True)
    for sock in socks:
        sock.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
