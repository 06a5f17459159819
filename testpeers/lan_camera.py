#!/usr/bin/python3
"""Cameras on a LAN answering the search probe, for the tests of the LAN device search.

  lan_camera.py --scenario FILE [--listen 127.0.0.1] [--port 0] [--lifetime 120]
  lan_camera.py --time-parse FILE [--rounds N]

Standard library only. Listens for the 5-byte probe 01 8A E2 1E 05 on UDP --listen:--port
(127.0.0.1 and a free port by default; 0.0.0.0 and 10000 for a true broadcast in a private
network namespace), prints "READY <port>", and answers every probe with each device's reply,
sent from a socket bound to that device's own address (any 127.0.0.x is local) to the address
the probe came from.

One line per datagram on stdout:
  PROBE from <address>:<port>      a probe, answered
  IGNORED <n> bytes from <address>:<port>   anything else, not answered

The scenario (JSON) is {"devices": [DEVICE, ...]}; a DEVICE:
  from       the address the reply is sent from (required)
  names      the address element 3 names (default: from; null leaves element 3 out)
  mac        12 hex digits (default 000000000001)
  http       HTTP port (default 80); https: HTTPS port (default 0: no element);
  override   the inner type-18 port (default 0: no element)
  model, firmware, id   texts (defaults "LC-1", "1.0.0", none)
  pad_to     lengthen the reply to this many bytes with unknown inner elements (a reply longer
             than the search reads)
  truncate   send only the first N bytes
  raw        hex digits sent as the whole reply instead (a damaged reply)
  copies     send the reply this many times per probe (default 1: duplicates)

--time-parse builds the scenario's replies and times a plain Python parse of them; it prints
"PARSE <ns per reply> <replies>".
"""

import argparse
import json
import socket
import struct
import sys
import threading
import time

import peerlib

PROBE = bytes([0x01, 0x8A, 0xE2, 0x1E, 0x05])
HEADER = bytes([0x02, 0x00, 0x00, 0x00, 0x01])


def element(kind, value):
    if len(value) > 255:
        raise ValueError(f"element {kind} of {len(value)} bytes")
    return bytes([kind, len(value)]) + value


def port(value):
    return struct.pack("<H", value)


def build_reply(device):
    if "raw" in device:
        return bytes.fromhex(device["raw"])
    reply = bytearray(HEADER)
    reply += element(1, device.get("firmware", "1.0.0").encode("ascii"))
    reply += element(2, bytes.fromhex(device.get("mac", "000000000001")))
    names = device.get("names", device["from"])
    if names is not None:
        reply += element(3, socket.inet_aton(names))
    inner = element(6, port(device.get("http", 80)))
    if device.get("override"):
        inner += element(18, port(device["override"]))
    if device.get("https"):
        inner += element(22, port(device["https"]))
    inner += element(9, device.get("model", "LC-1").encode("ascii"))
    if device.get("id"):
        ident = device["id"].encode("ascii")
        inner += element(18 if len(ident) == 12 else 19, ident)
    reply += element(4, inner)
    pad_to = device.get("pad_to", 0)
    while len(reply) < pad_to:
        room = min(255, pad_to - len(reply) - 2)
        if room < 2:
            reply += b"\x00" * (pad_to - len(reply))
            break
        reply += element(4, element(0x7F, b"\xEE" * (room - 2)))
    if "truncate" in device:
        reply = reply[: device["truncate"]]
    return bytes(reply)


def parse_reply(data):
    """A plain parse of one reply (MAC, address, HTTP port), the counterpart the benchmark
    times beside the client's parser."""
    record = {"mac": b"", "ip": 0, "http": 0}
    if len(data) < 5:
        return record
    at = 5
    while len(data) - at > 2:
        kind, length = data[at], data[at + 1]
        if kind < 1 or kind > 5 or 2 + length > len(data) - at:
            return record
        value = data[at + 2: at + 2 + length]
        if kind == 2 and length == 6:
            record["mac"] = value
        elif kind == 3 and length == 4:
            record["ip"] = value
        elif kind == 4:
            inner = 0
            while length - inner >= 2:
                itype, ilength = value[inner], value[inner + 1]
                if 2 + ilength > length - inner:
                    break
                if itype == 6 and ilength == 2:
                    record["http"] = value[inner + 2] | (value[inner + 3] << 8)
                inner += 2 + ilength
        at += 2 + length
    return record


def time_parse(devices, rounds):
    replies = [build_reply(d) for d in devices]
    start = time.perf_counter_ns()
    for _ in range(rounds):
        for reply in replies:
            parse_reply(reply)
    elapsed = time.perf_counter_ns() - start
    peerlib.say(f"PARSE {elapsed / (rounds * len(replies)):.1f} {len(replies)}")


def main():
    ap = argparse.ArgumentParser()
    peerlib.add_common_arguments(ap)
    ap.add_argument("--scenario", required=False)
    ap.add_argument("--listen", default=peerlib.LOCALHOST)
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--time-parse")
    ap.add_argument("--rounds", type=int, default=200)
    args = ap.parse_args()

    if args.time_parse:
        with open(args.time_parse, encoding="utf-8") as f:
            time_parse(json.load(f)["devices"], args.rounds)
        return
    if not args.scenario:
        peerlib.fail("--scenario is required")
    peer = peerlib.Peer(args.lifetime)
    try:
        with open(args.scenario, encoding="utf-8") as f:
            devices = json.load(f)["devices"]
        answers = []
        for device in devices:
            sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            sender.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 20)
            sender.bind((device["from"], 0))
            answers.append((sender, build_reply(device), int(device.get("copies", 1))))
        listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        listener.bind((args.listen, args.port))
    except (OSError, ValueError, KeyError) as e:
        peerlib.fail(f"cannot set up the devices: {e!r}")

    def serve():
        while not peer.stopping:
            try:
                data, source = listener.recvfrom(2048)
            except socket.timeout:
                continue
            except OSError:
                return
            where = f"{source[0]}:{source[1]}"
            if data != PROBE:
                peerlib.say(f"IGNORED {len(data)} bytes from {where}")
                continue
            peerlib.say(f"PROBE from {where}")
            for sender, reply, copies in answers:
                for _ in range(copies):
                    try:
                        sender.sendto(reply, source)
                    except OSError as e:
                        peerlib.log(f"reply from {sender.getsockname()[0]} failed: {e!r}")

    listener.settimeout(0.2)
    threading.Thread(target=serve, name="lan-camera", daemon=True).start()
    peer.ready(listener.getsockname()[1])
    peer.wait()


if __name__ == "__main__":
    sys.exit(main())
