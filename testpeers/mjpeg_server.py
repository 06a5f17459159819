#!/usr/bin/python3
"""MJPEG over HTTP server push (multipart/x-mixed-replace) test peer, several clients at once.

  mjpeg_server.py [--fps 10] [--frames 0] [--boundary myboundary] [--no-content-length]
                  [--user u --password p] [--maker-time] [--name TEXT [--size WxH]] [--lifetime 120]

Serves GET /video.mjpg with "HTTP/1.0 200 OK" and "Content-Type: multipart/x-mixed-replace;
boundary=<boundary>"; each part is "--<boundary>\\r\\nContent-Type: image/jpeg\\r\\n
Content-Length: N\\r\\n\\r\\n<jpeg>\\r\\n". The body is not chunked and ends with the connection.
/snapshot.jpg gives one picture; anything else 404. With --user, Basic credentials are required
(401 without them). Each client gets the stream from frame 0; --frames N ends each stream after
N parts (0: until the peer stops). --maker-time puts the maker's time segment (an APP0 that is
not JFIF: 2024-06-13 14:05:30, sub-second count = part index) right after each picture's SOI.

The 50 pictures (320x240 test pattern) are made once by ffmpeg into a temporary directory.
With --name the pictures are live instead: a moving test picture of --size (default 640x480) with
TEXT in its top left corner and a running clock in its bottom right, made by gst-launch-1.0 (its
pango plugin, gstreamer1.0-x) at --fps; every client gets the newest picture each time one is
made (--frames and --maker-time still apply; /snapshot.jpg gives the newest).
Prints "READY <port>" once it listens on 127.0.0.1.
"""

import argparse
import base64
import glob
import os
import subprocess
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


class LivePictures:
    """Pictures made as they are shown, by gst-launch-1.0 writing multipart JPEG parts to its
    stdout; the newest is kept, numbered, for the clients to wait on."""

    def __init__(self, text, size, fps):
        width, height = size
        big, small = max(8, height // 18), max(6, height // 26)
        self.child = peerlib.start_child(
            ["gst-launch-1.0", "-q", "videotestsrc", "is-live=true", "pattern=ball",
             "background-color=0xff2f5f3f", "!",
             f"video/x-raw,width={width},height={height},framerate={int(round(fps * 1000))}/1000", "!",
             "textoverlay", f"text={text}", "valignment=top", "halignment=left",
             f"font-desc=Sans Bold {big}", "shaded-background=true", "!",
             "clockoverlay", "time-format=%H:%M:%S", "valignment=bottom", "halignment=right",
             f"font-desc=Sans {small}", "shaded-background=true", "!",
             "videoconvert", "!", "jpegenc", "quality=80", "!", "multipartmux", "boundary=part", "!",
             "fdsink", "fd=1"], stdout=subprocess.PIPE)  # gst-launch-1.0 escapes each argument itself
        self.changed = threading.Condition()
        self.latest = None
        self.number = 0
        self.ended = False
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        stream = self.child.stdout
        try:
            while True:
                length = None
                line = stream.readline()
                if not line:
                    break
                # A part: "--part", header lines, a blank line, the picture, CRLF.
                while line not in (b"\r\n", b"\n"):
                    name, _, value = line.decode("latin-1").partition(":")
                    if name.strip().lower() == "content-length" and value.strip().isdigit():
                        length = int(value)
                    line = stream.readline()
                    if not line:
                        return
                if length is None or length > 16 * 1024 * 1024:
                    peerlib.log("gst-launch-1.0 sent a part without a usable length")
                    break
                picture = stream.read(length)
                if len(picture) < length:
                    break
                stream.readline()
                with self.changed:
                    self.latest = picture
                    self.number += 1
                    self.changed.notify_all()
        finally:
            with self.changed:
                self.ended = True
                self.changed.notify_all()

    def first(self, timeout=60):
        """The first picture (None when the maker ended or took longer than timeout seconds)."""
        with self.changed:
            self.changed.wait_for(lambda: self.latest is not None or self.ended, timeout)
            return self.latest

    def after(self, number, timeout=10):
        """(number, picture) of the next picture after number; None when there is none."""
        with self.changed:
            if not self.changed.wait_for(lambda: self.number > number or self.ended, timeout) or \
                    self.number <= number:
                return None
            return self.number, self.latest

    def stop(self):
        peerlib.stop_child(self.child)


def parse_size(text):
    width, sep, height = text.partition("x")
    if not sep or not width.isdigit() or not height.isdigit() or not (16 <= int(width) <= 4096) \
            or not (16 <= int(height) <= 4096):
        raise argparse.ArgumentTypeError(f"a size is WxH, not {text!r}")
    return int(width), int(height)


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
    ap.add_argument("--name", help="live pictures with this name and a running clock written in")
    ap.add_argument("--size", type=parse_size, default=(640, 480), help="WxH of the live pictures (--name)")
    peerlib.add_common_arguments(ap)
    a = ap.parse_args()
    if a.name is not None and not 0 < a.fps <= 60:
        peerlib.fail("--fps of live pictures wants a rate above 0 and at most 60")
    peer = peerlib.Peer(a.lifetime)
    live = None
    if a.name is not None:
        try:
            live = LivePictures(a.name, a.size, a.fps)
        except OSError as e:
            peerlib.fail(f"cannot start gst-launch-1.0 ({e}); install gstreamer1.0-tools and gstreamer1.0-x")
        if live.first() is None:
            live.stop()
            peerlib.fail("gst-launch-1.0 made no picture; install gstreamer1.0-plugins-base, -good and gstreamer1.0-x")
        frames = []
    else:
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
                picture = live.first() if live is not None else frames[0]
                self.send_response(200)
                self.send_header("Content-Type", "image/jpeg")
                self.send_header("Content-Length", str(len(picture)))
                self.end_headers()
                self.wfile.write(picture)
                return
            if not self.path.startswith("/video.mjpg"):
                self.send_error(404)
                return
            self.send_response(200)
            self.send_header("Content-Type", f"multipart/x-mixed-replace; boundary={a.boundary}")
            self.send_header("Cache-Control", "no-cache")
            self.end_headers()
            n, t0 = 0, time.monotonic()
            shown = 0
            try:
                while not stop.is_set() and (a.frames == 0 or n < a.frames):
                    if live is not None:
                        # The maker paces the parts: each is sent when it is made.
                        nxt = live.after(shown)
                        if nxt is None:
                            break
                        shown, jpg = nxt
                    else:
                        jpg = frames[n % len(frames)]
                    if a.maker_time:
                        jpg = jpg[:2] + maker_time_segment(n) + jpg[2:]
                    head = f"--{a.boundary}\r\nContent-Type: image/jpeg\r\n"
                    if not a.no_content_length:
                        head += f"Content-Length: {len(jpg)}\r\n"
                    self.wfile.write(head.encode() + b"\r\n" + jpg + b"\r\n")
                    self.wfile.flush()
                    n += 1
                    if live is None:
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
    if live is not None:
        live.stop()
    server.shutdown()
    os._exit(0)


if __name__ == "__main__":
    main()
