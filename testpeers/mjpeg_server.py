#!/usr/bin/python3
"""MJPEG over HTTP server push (multipart/x-mixed-replace) test peer, several clients at once.

  mjpeg_server.py [--fps 10] [--frames 0] [--boundary myboundary] [--no-content-length]
                  [--user u --password p] [--maker-time] [--lifetime 120]

Serves GET /video.mjpg with "HTTP/1.0 200 OK" and "Content-Type: multipart/x-mixed-replace;
boundary=<boundary>"; each part is "--<boundary>\\r\\nContent-Type: image/jpeg\\r\\n
Content-Length: N\\r\\n\\r\\n<jpeg>\\r\\n". The body is not chunked and ends with the connection.
/snapshot.jpg gives one picture; anything else 404. With --user, Basic credentials are required
(401 without them). Each client gets the stream from frame 0; --frames N ends each stream after
N parts (0: until the peer stops). --maker-time puts the maker's time segment (an APP0 that is
not JFIF: 2024-06-13 14:05:30, sub-second count = part index) right after each picture's SOI.

The 50 pictures (320x240 test pattern) are made once by ffmpeg into a temporary directory.
Prints "READY <port>" once it listens on 127.0.0.1.
"""

import argparse
import base64
import glob
import os
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peerlib  # noqa: E402


def maker_time_segment(index):
    """The maker's APP0: year 2024, June 13, 14:05:30, sub-second count index, stateV 1."""
    sub = index & 0x3FF
    data = bytes([0x7E, 0x86, 0x6B, 0x85, 0x78 | (sub >> 8), sub & 0xFF, 0x05, 0x8B])
    return b"\xff\xe0" + (len(data) + 2).to_bytes(2, "big") + data


def make_frames(directory):
    if not glob.glob(os.path.join(directory, "f*.jpg")):
        os.makedirs(directory, exist_ok=True)
        peerlib.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=10",
                     "-frames:v", "50", "-q:v", "5", os.path.join(directory, "f%03d.jpg")], timeout=60)
    return [open(p, "rb").read() for p in sorted(glob.glob(os.path.join(directory, "f*.jpg")))]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fps", type=float, default=10)
    ap.add_argument("--frames", type=int, default=0)
    ap.add_argument("--boundary", default="myboundary")
    ap.add_argument("--no-content-length", action="store_true")
    ap.add_argument("--user")
    ap.add_argument("--password", default="")
    ap.add_argument("--maker-time", action="store_true")
    ap.add_argument("--jpeg-dir", default=os.path.join(tempfile.gettempdir(), "tidewell_mjpeg_frames"))
    peerlib.add_common_arguments(ap)
    a = ap.parse_args()
    peer = peerlib.Peer(a.lifetime)
    try:
        frames = make_frames(a.jpeg_dir)
    except (OSError, RuntimeError) as e:
        peerlib.fail(f"cannot make the JPEG frames with ffmpeg ({e}); install the Debian package ffmpeg")
    stop = threading.Event()

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def log_message(self, *args):
            pass

        def authorized(self):
            if not a.user:
                return True
            want = "Basic " + base64.b64encode(f"{a.user}:{a.password}".encode()).decode()
            if self.headers.get("Authorization") == want:
                return True
            self.send_response(401)
            self.send_header("WWW-Authenticate", 'Basic realm="mjpeg-test"')
            self.send_header("Content-Length", "0")
            self.end_headers()
            return False

        def do_GET(self):
            if not self.authorized():
                return
            if self.path.startswith("/snapshot.jpg"):
                self.send_response(200)
                self.send_header("Content-Type", "image/jpeg")
                self.send_header("Content-Length", str(len(frames[0])))
                self.end_headers()
                self.wfile.write(frames[0])
                return
            if not self.path.startswith("/video.mjpg"):
                self.send_error(404)
                return
            self.send_response(200)
            self.send_header("Content-Type", f"multipart/x-mixed-replace; boundary={a.boundary}")
            self.send_header("Cache-Control", "no-cache")
            self.end_headers()
            n, t0 = 0, time.monotonic()
            try:
                while not stop.is_set() and (a.frames == 0 or n < a.frames):
                    jpg = frames[n % len(frames)]
                    if a.maker_time:
                        jpg = jpg[:2] + maker_time_segment(n) + jpg[2:]
                    head = f"--{a.boundary}\r\nContent-Type: image/jpeg\r\n"
                    if not a.no_content_length:
                        head += f"Content-Length: {len(jpg)}\r\n"
                    self.wfile.write(head.encode() + b"\r\n" + jpg + b"\r\n")
                    self.wfile.flush()
                    n += 1
                    time.sleep(max(0.0, t0 + n / a.fps - time.monotonic()))
            except (BrokenPipeError, ConnectionResetError):
                pass

    server = ThreadingHTTPServer((peerlib.LOCALHOST, 0), Handler)
    server.daemon_threads = True
    thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.2}, daemon=True)
    thread.start()
    peer.ready(server.server_address[1])
    peer.wait()
    stop.set()
    server.shutdown()
    os._exit(0)


if __name__ == "__main__":
    main()
