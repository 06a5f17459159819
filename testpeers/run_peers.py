#!/usr/bin/python3
"""The local peers of a demonstration run: every capability of the application on 127.0.0.1.

  /usr/bin/python3 run_peers.py --dir DIR [--ca-dir DIR] [--keep-ports FILE] [--lifetime 0] [--only NAME,...]
                                [--camera-fps N] [--camera-loss PERCENT]

Starts the peers of each group in runpeers/ (cameras, the video server, the cameras' SIP side,
the LAN responder, the register server and its routes, the cloud portal, the technical-support
service), each a test peer of this folder started as a child process with its output in
DIR/<name>.out and DIR/<name>.err.
When all of them answer it writes

  DIR/seed.json     what tools/runseed stores into the application's data folder
  DIR/config.ini    the application's configuration (portal, support service, register server...)
  DIR/peers.json    every peer's address and what it is, for tests
  DIR/table.txt     one short table: each peer, its address and what to try with it
  DIR/ports.json    where each peer listens, by role: the next run's --keep-ports, and what
                    tools/runseed moves the stored records by

prints the table on stderr, then "READY <port>" on stdout (the port of the first peer it
started: the portal's in a whole run), and keeps the peers running until it is
stopped (SIGTERM, its parent's end, or --lifetime seconds; 0 = no limit). The folder should be
private to the run (it holds the cameras' passwords). The portal keeps its test CA in --ca-dir
(default DIR/ca), so a run home that trusts it keeps trusting it across runs; the cameras and
the video server keep their certificates there too. With --keep-ports (the previous run's
ports.json) the cameras, the LAN cameras, their SIP sides and the video server listen on the ports
they had then wherever those are free, as real devices keep their addresses.
"""

import argparse
import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import peerlib  # noqa: E402
from runpeers import GROUPS  # noqa: E402
from runpeers.context import Context, PeerFailed  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description="the local peers of a demonstration run")
    ap.add_argument("--dir", required=True, help="a private folder for the peers' files")
    ap.add_argument("--ca-dir", default="", help="the portal's CA folder (default DIR/ca)")
    ap.add_argument("--only", default="", help="comma-separated groups to start (default: all)")
    ap.add_argument("--keep-ports", default="", help="the previous run's ports.json: its ports again where free")
    ap.add_argument("--camera-fps", type=int, default=25, choices=range(1, 26), metavar="1-25",
                    help="the live cameras' pictures a second (default 25; the MJPEG camera's at most 10)")
    ap.add_argument("--camera-loss", type=int, default=0, choices=range(0, 51), metavar="0-50",
                    help="the percentage of their video packets the H.264 cameras without a lens or PTZ lose "
                         "on the way, as over a lossy network (default 0)")
    peerlib.add_common_arguments(ap)
    args = ap.parse_args()
    peer = peerlib.Peer(args.lifetime)

    os.makedirs(args.dir, mode=0o700, exist_ok=True)
    ctx = Context(HERE, os.path.abspath(args.dir))
    ctx.ca_dir = os.path.abspath(args.ca_dir) if args.ca_dir else os.path.join(ctx.dir, "ca")
    ctx.camera_fps = args.camera_fps
    ctx.camera_loss = args.camera_loss
    if args.keep_ports:
        ctx.keep_ports_of(args.keep_ports)
    wanted = [g for g in args.only.split(",") if g]
    try:
        for name, group in GROUPS:
            if wanted and name not in wanted:
                continue
            if peer.stopping:
                break
            group.start(ctx)
        ctx.write()
    except PeerFailed as e:
        ctx.stop_all()
        peerlib.fail(str(e), code=1)
    if not ctx.children:
        peerlib.fail(f"no group of {args.only!r} started a peer")
    sys.stderr.write(ctx.table_text())
    sys.stderr.flush()
    peer.ready(ctx.children[0].port)
    peer.wait()
    ctx.stop_all()


if __name__ == "__main__":
    main()
