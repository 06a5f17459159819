#!/usr/bin/python3
"""P2P-server test peer over UDP: answers "P2P port predict" with the sender's address as seen,
and "P2P invite" by mode.

  /usr/bin/python3 p2p_server.py --key-file FILE [--host 127.0.0.2] [--port 0]
      [--port-offset N] [--predict all|first|after-first|none]
      [--predict-reply good|garbage|foreign|wrong-kind|truncated]
      [--invite accept|reject|silent] [--accept-ip IP --accept-port N --accept-step N]
      [--request-log FILE] [--lifetime 120]

--port-offset N reports the sender's port plus N (the step of a NAT that advances its public
port per destination). --predict chooses which port-predict requests are answered: every one,
only the first, all but the first, or none (a server missing from a prediction cycle).

--predict-reply makes the answers misbehave: garbage bytes, a good reply sent from a second
socket on 127.0.0.6 (a foreign sender), a sealed reply of another kind, or a frame whose length
word announces more than follows.

A camera fixture (p2p_test_camera camera) registers its punch socket with a plain
"camera register" datagram, acknowledged by "registered"; the server keeps the address and port
it saw.

Invitations are answered from the server's own socket with, by --invite:
  accept   an accept notify carrying the registered camera's address and port as seen (or
           --accept-ip and --accept-port when no camera registered) and --accept-step; the
           camera is told "invite <viewer address> <viewer port> <viewer's port step>"
  reject   a reject notify, "Exceed max listen socket number"
  silent   nothing

Every datagram it received is appended to --request-log as one line of JSON: {"request": name
or null when it did not open, "from": [address, port], "body": the opened request or null}, so
that tests can count and read them.
Frames are sealed and opened with p2pframe.py, written apart from the client.
Prints "READY <port>" once it listens.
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


def predict_answered(policy, index):
    """Whether the index-th (from 0) port-predict request is answered under policy."""
    return {
        "all": True,
        "first": index == 0,
        "after-first": index > 0,
        "none": False,
    }[policy]


def invite_reply(args, camera):
    if args.invite == "accept":
        ip, port = camera if camera else (args.accept_ip, args.accept_port)
        return {"request": "P2P invite notify", "p2p version": "0.1", "public ip": ip,
                "public port": port, "port step": args.accept_step}
    if args.invite == "reject":
        return {"request": "P2P invite notify", "p2p version": "0.1",
                "reason": "Exceed max listen socket number"}
    return None


def predict_reply(args, sender, key):
    """The datagram that answers a port-predict request from sender, by --predict-reply."""
    good = {"request": "P2P port predict", "p2p version": "0.1", "public ip": sender[0],
            "public port": (sender[1] + args.port_offset) % 65536}
    if args.predict_reply == "garbage":
        return b"\x00\x01punch\xff\\\"" + b"G" * 300
    if args.predict_reply == "wrong-kind":
        return p2pframe.seal({"request": "P2P invite notify", "p2p version": "0.1", "public ip": sender[0],
                              "public port": 1, "port step": 0}, key)
    if args.predict_reply == "truncated":
        return p2pframe.seal(good, key)[:40]
    return p2pframe.seal(good, key)


def serve(sock, args, key, foreign):
    predicts = 0
    camera = None
    invited = False
    while True:
        try:
            data, sender = sock.recvfrom(4096)
        except OSError:
            return
        if data == b"camera register":
            camera = sender
            peerlib.log("p2p_server: camera registered from", sender)
            sock.sendto(b"registered", sender)
            continue
        name = None
        request = {}
        try:
            plain, _ = p2pframe.open_frame(data, key)
            request = json.loads(plain.decode("utf-8"))
            name = request.get("request")
        except (ValueError, UnicodeDecodeError, AttributeError):
            name = None
        if args.request_log:
            with open(args.request_log, "a", encoding="utf-8") as f:
                f.write(json.dumps({"request": name, "from": [sender[0], sender[1]],
                                    "body": request if isinstance(request, dict) else None}) + "\n")
        peerlib.log("p2p_server:", name, "from", sender)
        reply = None
        if name == "P2P port predict":
            if predict_answered(args.predict, predicts):
                data = predict_reply(args, sender, key)
                (foreign if args.predict_reply == "foreign" else sock).sendto(data, sender)
            predicts += 1
        elif name == "P2P invite":
            reply = invite_reply(args, camera)
            if camera and args.invite == "accept" and not invited:
                # The three copies of one invitation tell the camera once.
                invited = True
                step = request.get("port step", 0) if isinstance(request, dict) else 0
                sock.sendto(("invite %s %d %d" % (sender[0], sender[1], int(step))).encode("ascii"), camera)
        if reply is not None:
            try:
                sock.sendto(p2pframe.seal(reply, key), sender)
            except OSError as error:
                peerlib.log("p2p_server: send failed:", error)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--key-file", required=True)
    ap.add_argument("--host", default="127.0.0.2")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--port-offset", type=int, default=0)
    ap.add_argument("--predict", choices=["all", "first", "after-first", "none"], default="all")
    ap.add_argument("--predict-reply", choices=["good", "garbage", "foreign", "wrong-kind", "truncated"],
                    default="good")
    ap.add_argument("--invite", choices=["accept", "reject", "silent"], default="silent")
    ap.add_argument("--accept-ip", default="127.0.0.5")
    ap.add_argument("--accept-port", type=int, default=0)
    ap.add_argument("--accept-step", type=int, default=0)
    ap.add_argument("--request-log")
    ap.add_argument("--lifetime", type=float, default=peerlib.DEFAULT_LIFETIME)
    args = ap.parse_args()
    peer = peerlib.Peer(args.lifetime)
    with open(args.key_file, encoding="ascii") as f:
        key = f.read().strip()
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((args.host, args.port))
    foreign = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    foreign.bind(("127.0.0.6", 0))
    threading.Thread(target=serve, args=(sock, args, key, foreign), daemon=True).start()
    peer.ready(sock.getsockname()[1])
    peer.wait()


if __name__ == "__main__":
    main()
