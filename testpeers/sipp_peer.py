#!/usr/bin/env python3
"""sipp (package sip-tester) as a SIP peer of the tests, on 127.0.0.1 and a free UDP port.

    sipp_peer.py --scenario FILE [--calls N] [--rtp-port P] [--timeout 60] [--trace FILE]
                 [--lifetime 120] [-- more sipp options]

Prints "READY <port>" once sipp holds its SIP port, then waits for sipp to end and exits with
sipp's own exit code, which is the verdict of the scenario (0: every call passed). When the peer
is stopped first, sipp is stopped too. sipp runs as a plain child (its -bg mode forks away from
its output); -m counts every call, OPTIONS included; -mp P also takes P+2.
"""

import argparse
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peerlib  # noqa: E402


def holds(pid, port):
    """True when process `pid` has a UDP socket bound to 127.0.0.1:`port`. Only the child's own
    socket counts: a bind probe would also say "taken" when another process took the port
    between free_port() and sipp's bind, and the tests would then send to that process."""
    inodes = set()
    try:
        with open("/proc/net/udp") as table:
            for line in table.readlines()[1:]:
                fields = line.split()
                if fields[1] == f"0100007F:{port:04X}":
                    inodes.add(fields[9])
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                link = os.readlink(f"/proc/{pid}/fd/{fd}")
            except OSError:
                continue
            if link.startswith("socket:[") and link[8:-1] in inodes:
                return True
    except OSError:
        return False
    return False


def main():
    ap = argparse.ArgumentParser()
    peerlib.add_common_arguments(ap)
    ap.add_argument("--scenario", required=True)
    ap.add_argument("--calls", type=int, default=1)
    ap.add_argument("--rtp-port", type=int, default=40000)
    ap.add_argument("--timeout", type=int, default=60)
    ap.add_argument("--trace")
    ap.add_argument("extra", nargs="*")
    args = ap.parse_args()
    binary = shutil.which("sipp")
    if binary is None:
        peerlib.fail("sipp not found (package sip-tester)")
    peer = peerlib.Peer(args.lifetime)
    child = None
    for attempt in range(3):
        port = peerlib.free_port("udp")
        media = peerlib.free_port("udp")
        argv = [binary, "-sf", args.scenario, "-i", peerlib.LOCALHOST, "-p", str(port), "-mp", str(media),
                "-key", "rtpport", str(args.rtp_port), "-m", str(args.calls), "-nostdin",
                "-timeout", f"{args.timeout}s"]
        if args.trace:
            argv += ["-trace_msg", "-message_file", args.trace]
        argv += args.extra
        child = peerlib.start_child(argv, stdout=subprocess.DEVNULL, stderr=sys.stderr)
        deadline = time.monotonic() + 10
        while child.poll() is None and time.monotonic() < deadline and not holds(child.pid, port):
            time.sleep(0.02)
        if child.poll() is None and holds(child.pid, port):
            break
        peerlib.stop_child(child, grace=0)
        peerlib.log(f"sipp did not take port {port} (attempt {attempt + 1})")
    else:
        peerlib.fail("sipp did not start")
    peer.ready(port)
    while child.poll() is None and not peer.stopping:
        time.sleep(0.02)
    code = peerlib.stop_child(child)
    print(f"SIPP_EXIT {code}", flush=True)
    sys.exit(code if code >= 0 else 128 - code)


if __name__ == "__main__":
    main()
