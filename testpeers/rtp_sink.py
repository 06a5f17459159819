#!/usr/bin/env python3
"""RTP receiver on 127.0.0.1 that keeps every datagram it gets.

    rtp_sink.py [--port 0] [--lifetime 120]

Prints "READY <port>", then one line per datagram as it arrives (flushed):

    RTP <length> <v> <p> <x> <cc> <m> <pt> <seq> <ts> <ssrc hex> <source ip:port> <payload hex or ->

where the payload is everything after the fixed 12-byte header. A datagram shorter than the
fixed header is printed as "SHORT <length> <source ip:port>". Stops on SIGTERM, when its parent
dies, or after --lifetime seconds.
"""
import argparse
import select
import sys

import peerlib

ap = argparse.ArgumentParser()
ap.add_argument("--port", type=int, default=0)
peerlib.add_common_arguments(ap)
args = ap.parse_args()
peer = peerlib.Peer(args.lifetime)
sock = peerlib.bind_udp(args.port)
sock.setsockopt(peerlib.socket.SOL_SOCKET, peerlib.socket.SO_RCVBUF, 1 << 20)
peer.ready(sock.getsockname()[1])

while not peer.stopping:
    readable, _, _ = select.select([sock], [], [], 0.1)
    if not readable:
        continue
    data, source = sock.recvfrom(65536)
    where = f"{source[0]}:{source[1]}"
    if len(data) < 12:
        line = f"SHORT {len(data)} {where}"
    else:
        line = " ".join(str(v) for v in (
            "RTP", len(data), data[0] >> 6, (data[0] >> 5) & 1, (data[0] >> 4) & 1, data[0] & 0x0F,
            data[1] >> 7, data[1] & 0x7F, int.from_bytes(data[2:4], "big"), int.from_bytes(data[4:8], "big"),
            data[8:12].hex(), where, data[12:].hex() or "-"))
    sys.stdout.write(line + "\n")
    sys.stdout.flush()
