#!/usr/bin/env python3
"""A name server that sends the replies no real server sends, for the resolver's bounds tests.

    dns_forger.py --reply MODE[,MODE...] [--lifetime 120]

Listens on 127.0.0.1 (UDP, free port), prints "READY <port>", and answers every query with the
replies named, in order:
  valid          a correct A answer, 127.0.0.42
  wrong-id       a correct answer (127.0.0.66) carrying another ID
  other-port     a correct answer (127.0.0.66) sent from another port
  qr-clear       a correct answer (127.0.0.66) with the QR bit clear
  label-past-end the answer's name has a label running past the end of the reply
  record-past-end the answer's data length runs past the end of the reply
  pointer-past-end the answer's name is a compression pointer past the end
  pointer-loop   the answer's name is a compression pointer to itself
  pointer-chain  a chain of compression pointers longer than any real name needs
  cut-a          an A record whose data holds 2 bytes
  question-past-end the question's label runs past the end of the reply
"""

import argparse
import os
import socket
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peerlib  # noqa: E402

VALID = bytes([127, 0, 0, 42])
FORGED = bytes([127, 0, 0, 66])


def header(qid, flags=0x8180, qd=1, an=1):
    return struct.pack(">HHHHHH", qid, flags, qd, an, 0, 0)


def question_of(query):
    """The question section of a query (name, type, class)."""
    end = 12
    while query[end] != 0:
        end += 1 + query[end]
    return query[12:end + 5]


def a_record(data=VALID, length=None):
    return b"\xc0\x0c" + struct.pack(">HHIH", 1, 1, 60, len(data) if length is None else length) + data


def reply(mode, query):
    qid = struct.unpack(">H", query[:2])[0]
    q = question_of(query)
    if mode == "valid":
        return header(qid) + q + a_record()
    if mode in ("wrong-id", "other-port"):
        return header(qid ^ 0x5a5a if mode == "wrong-id" else qid) + q + a_record(FORGED)
    if mode == "qr-clear":
        return header(qid, flags=0x0180) + q + a_record(FORGED)
    if mode == "label-past-end":
        return header(qid) + q + b"\x3fcam"
    if mode == "record-past-end":
        return header(qid) + q + a_record(length=400)
    if mode == "pointer-past-end":
        return header(qid) + q + b"\xc1\xff" + struct.pack(">HHIH", 1, 1, 60, 4) + VALID
    if mode == "pointer-loop":
        at = 12 + len(q)
        return header(qid) + q + struct.pack(">H", 0xC000 | at) + struct.pack(">HHIH", 1, 1, 60, 4) + VALID
    if mode == "pointer-chain":
        # Additional space after the answer: 40 pointers, each to the one before it.
        body = header(qid) + q
        answer_at = len(body)
        chain_start = answer_at + 2 + 10 + 4
        chain = b"".join(struct.pack(">H", 0xC000 | (chain_start + 2 * (i + 1))) for i in range(40)) + b"\x00"
        return body + struct.pack(">H", 0xC000 | chain_start) + struct.pack(">HHIH", 1, 1, 60, 4) + VALID + chain
    if mode == "cut-a":
        return header(qid) + q + a_record(data=bytes([127, 0]), length=2)
    if mode == "question-past-end":
        return header(qid) + b"\x3ftest"
    raise ValueError(mode)


def main():
    ap = argparse.ArgumentParser()
    peerlib.add_common_arguments(ap)
    ap.add_argument("--reply", required=True)
    args = ap.parse_args()
    modes = args.reply.split(",")
    for m in modes:
        reply(m, header(1, 0x0100, an=0) + b"\x01a\x00\x00\x01\x00\x01")  # refuses an unknown mode now
    peer = peerlib.Peer(args.lifetime)
    sock = peerlib.bind_udp()
    other = peerlib.bind_udp()
    sock.settimeout(0.2)
    peer.ready(sock.getsockname()[1])
    while not peer.stopping:
        try:
            query, source = sock.recvfrom(1024)
        except socket.timeout:
            continue
        for m in modes:
            (other if m == "other-port" else sock).sendto(reply(m, query), source)


if __name__ == "__main__":
    main()
