#!/usr/bin/env python3
"""A real name server for the resolver tests: dnsmasq alone (package dnsmasq-base), on
127.0.0.1 and a free port, reading no system configuration (no resolv.conf, no hosts file).

    dns_peer.py [--lifetime 120] -- <dnsmasq options: --host-record=..., --cname=..., --address=...>

Prints "READY <port>" once dnsmasq answers a query; stops dnsmasq when the peer stops.
"""

import argparse
import os
import shutil
import socket
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peerlib  # noqa: E402


def answers(port):
    """True once a server on the port answers a query (any answer)."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(0.2)
    try:
        query = struct.pack(">HHHHHH", 0x5151, 0x0100, 1, 0, 0, 0) + b"\x05ready\x04test\x00" + struct.pack(">HH", 1, 1)
        s.sendto(query, (peerlib.LOCALHOST, port))
        data, _ = s.recvfrom(512)
        return data[:2] == b"\x51\x51"
    except OSError:
        return False
    finally:
        s.close()


def main():
    ap = argparse.ArgumentParser()
    peerlib.add_common_arguments(ap)
    ap.add_argument("records", nargs="*", help="dnsmasq options for the records to serve")
    args = ap.parse_args()
    binary = shutil.which("dnsmasq") or "/usr/sbin/dnsmasq"
    if not os.path.exists(binary):
        peerlib.fail("dnsmasq not found (package dnsmasq-base)")
    peer = peerlib.Peer(args.lifetime)
    for attempt in range(3):
        port = peerlib.free_port("udp")
        argv = [binary, "-d", "-k", "--conf-file=/dev/null", "--no-resolv", "--no-hosts", "--bind-interfaces",
                "--listen-address=127.0.0.1", f"--port={port}", "--pid-file=", *([f"--user=root"] if os.geteuid() == 0 else []), *args.records]
        child = peerlib.start_child(argv, stdout=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while child.poll() is None and time.monotonic() < deadline and not answers(port):
            time.sleep(0.05)
        if child.poll() is None and answers(port):
            break
        peerlib.stop_child(child, grace=0)
        peerlib.log(f"dnsmasq did not start on port {port} (attempt {attempt + 1})")
    else:
        peerlib.fail("dnsmasq did not start")
    peer.ready(port)
    peer.wait()
    peerlib.stop_child(child)


if __name__ == "__main__":
    main()
