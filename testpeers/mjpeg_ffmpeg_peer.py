#!/usr/bin/python3
"""MJPEG server-push peer: ffmpeg serving a multipart JPEG stream over HTTP to one client.

  mjpeg_ffmpeg_peer.py [--frames 20] [--size 320x240] [--rate 25] [--quality 5]
                       [--boundary tidewell] [--lifetime 60]

Picks a free port on 127.0.0.1, starts `ffmpeg -f mpjpeg -listen 1` on
http://127.0.0.1:<port>/video.mjpg and prints "READY <port>" once the port listens. It never
connects to find out (ffmpeg serves exactly one client): it watches /proc/net/tcp instead.

ffmpeg answers "HTTP/1.1 200 OK" with "Transfer-Encoding: chunked"; the decoded body is the
`-f mpjpeg` output of the same encode, byte for byte (testsrc frames paced in real time, JPEG at
the given quality, parts "--<boundary>" with "Content-type:" and "Content-length:"). The peer
ends when ffmpeg does (after the stream, or when the client leaves).
"""

import argparse
import os
import signal
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peerlib  # noqa: E402


def encode_arguments(args):
    """The ffmpeg arguments of the encode, shared with the tests' reference run."""
    return ["-f", "lavfi", "-i", f"testsrc=size={args.size}:rate={args.rate}", "-frames:v", str(args.frames),
            "-c:v", "mjpeg", "-q:v", str(args.quality), "-f", "mpjpeg", "-boundary_tag", args.boundary]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--frames", type=int, default=20)
    ap.add_argument("--size", default="320x240")
    ap.add_argument("--rate", type=int, default=25)
    ap.add_argument("--quality", type=int, default=5)
    ap.add_argument("--boundary", default="tidewell")
    peerlib.add_common_arguments(ap)
    args = ap.parse_args()
    peer = peerlib.Peer(args.lifetime)
    port = peerlib.free_port()
    argv = ["ffmpeg", "-nostdin", "-v", "error", "-re", *encode_arguments(args), "-listen", "1",
            f"http://{peerlib.LOCALHOST}:{port}/video.mjpg"]
    try:
        pid = os.posix_spawnp("ffmpeg", argv, os.environ,
                              file_actions=[(os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
                                            (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)],
                              setsigmask=(), setsigdef=(signal.SIGTERM, signal.SIGINT))
    except OSError as e:
        peerlib.fail(f"cannot run ffmpeg ({e}); install the Debian package ffmpeg")

    def ended():
        done, _ = os.waitpid(pid, os.WNOHANG)
        return done != 0

    deadline = time.monotonic() + 15
    while not peerlib.listening_on(port):
        if ended():
            peerlib.fail("ffmpeg ended before it listened")
        if time.monotonic() > deadline or peer.stopping:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            peerlib.fail("ffmpeg did not listen within 15 s")
        time.sleep(0.02)
    peer.ready(port)
    finished = False
    while not peer.stopping:
        if ended():
            finished = True
            break
        time.sleep(0.05)
    if not finished:
        os.kill(pid, signal.SIGTERM)
        for _ in range(100):
            if ended():
                break
            time.sleep(0.02)
        else:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
    os._exit(0)


if __name__ == "__main__":
    main()
