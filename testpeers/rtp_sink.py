#!/usr/bin/env python3
"""RTP receiver on 127.0.0.1 that keeps every datagram it gets.

    rtp_sink.py [--port 0] [--lifetime 120]

Prints "READY <port>", then one line per datagram as it arrives (flushed):

    RTP <length> <v> <p> <x> <cc> <m> <pt> <seq> <ts> <ssrc hex> <source ip:port> <payload hex or -> <arrival>

where the payload is everything after the fixed 12-byte header, and the arrival is when the
kernel took the datagram in (seconds on the system clock, SO_TIMESTAMPNS): what the sender's
pacing was, however late this script reads it. A datagram shorter than the
fixed header is printed as "SHORT <length> <source ip:port>". Stops on SIGTERM, when its parent
dies, or after --lifetime seconds.
"""
import argparse
import select
import struct
import sys

import peerlib

ap = argparse.ArgumentParser()
ap.add_argument("--port", type=int, default=0)
peerlib.add_common_arguments(ap)
args = ap.parse_args()
peer = peerlib.Peer(args.lifetime)
sock = peerlib.bind_udp(args.port)
sock.setsockopt(peerlib.socket.SOL_SOCKET, peerlib.socket.SO_RCVBUF, 1 << 20)
SO_TIMESTAMPNS = getattr(peerlib.socket, "SO_TIMESTAMPNS", 35)
sock.setsockopt(peerlib.socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
peer.ready(sock.getsockname()[1])

while not peer.stopping:
    readable, _, _ = select.select([sock], [], [], 0.1)
    if not readable:
        continue
    data, ancillary, _, source = sock.recvmsg(65536, peerlib.socket.CMSG_SPACE(16))
    arrival = "0"
    for level, kind, value in ancillary:
        if level == peerlib.socket.SOL_SOCKET and kind == SO_TIMESTAMPNS and len(value) >= 16:
            seconds, nanoseconds = struct.unpack("qq", value[:16])
            arrival = f"{seconds}.{nanoseconds:09d}"
    where = f"{source[0]}:{source[1]}"
    if len(data) < 12:
        line = f"SHORT {len(data)} {where}"
    else:
        line = " ".join(str(v) for v in (
            "RTP", len(data), data[0] >> 6, (data[0] >> 5) & 1, (data[0] >> 4) & 1, data[0] & 0x0F,
            data[1] >> 7, data[1] & 0x7F, int.from_bytes(data[2:4], "big"), int.from_bytes(data[4:8], "big"),
            data[8:12].hex(), where, data[12:].hex() or "-", arrival))
    sys.stdout.write(line + "\n")
    sys.stdout.flush()
