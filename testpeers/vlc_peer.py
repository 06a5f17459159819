#!/usr/bin/python3
"""RTSP peer that nobody here wrote: VLC's RTSP output serving a clip in a loop.

  vlc_peer.py --clip CLIP [--multicast] [--session-timeout S] [--cache DIR] [--lifetime 120]

Makes the clip once with ffmpeg (into --cache, default $TMPDIR/tidewell-vlc-clips), starts
`cvlc --sout '#rtp{sdp=rtsp://127.0.0.1:PORT/s}'` on a free port and prints "READY <port>"
once VLC serves it, its description listing both the video and the sound; the stream is
rtsp://127.0.0.1:<port>/s. VLC stops with the peer.

Clips (320x240, 25 fps, a moving test pattern and a tone, a minute long: VLC ends each pass through
the clip with an RTCP BYE, which a client rightly takes as the end of the stream, so a test
streams well inside one pass):
  h264-aac   H.264 with AAC-LC mono 16 kHz (VLC numbers both dynamic streams 96)
  h265       H.265 with AAC-LC mono 16 kHz
  mpeg4      MPEG-4 Part 2 video, its configuration only in the SDP, with AAC-LC mono 16 kHz
  mjpeg      MJPEG with G.711 mu-law 8 kHz
  h264-pcmu  H.264 with G.711 mu-law 8 kHz

What the peer shows of VLC 3.0 (what the tests rely on): it serves RTP over UDP unicast, or
multicast with --multicast (to a group on the loopback interface); it answers a SETUP for TCP
interleaving with "461 Unsupported transport"; it opens its RTCP ports only at PLAY; it may
put the m-lines in either order between connections. It answers SET_PARAMETER "501 Not
Implemented" with "Connection: close" and closes the connection; OPTIONS does not keep its
session, GET_PARAMETER (listed in its Public) does. With --session-timeout S (VLC's
--rtsp-timeout) it drops a session it heard nothing from for S seconds: unicast RTP to it stops,
and its requests are answered 454. VLC refuses to run as root, so a root
peer runs it as user nobody.
"""

import argparse
import fcntl
import hashlib
import os
import pwd
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peerlib  # noqa: E402

_SOURCE = ["-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i",
           "sine=frequency=440:sample_rate={rate}", "-t", "60", "-map", "0:v", "-map", "1:a"]
_AAC = ["-c:a", "aac", "-ac", "1", "-b:a", "32k"]
_PCMU = ["-c:a", "pcm_mulaw", "-ac", "1"]
_H264 = ["-c:v", "libx264", "-preset", "veryfast", "-g", "25", "-pix_fmt", "yuv420p"]

# clip name -> (file name, audio sample rate, encoder arguments)
CLIPS = {
    "h264-aac": ("h264-aac.mp4", 16000, _H264 + _AAC),
    # Closed groups of pictures: a receiver that joins at a key frame decodes every picture from
    # there on (with open ones, the leading pictures after a CRA that reference the group before
    # are skipped by any decoder).
    "h265": ("h265-aac.mp4", 16000, ["-c:v", "libx265", "-preset", "veryfast", "-x265-params",
                                      "keyint=25:open-gop=0:log-level=error", "-pix_fmt", "yuv420p"] + _AAC),
    # In an MP4 file the MPEG-4 configuration lives in the sample description only, so VLC
    # gives it in the SDP's config= and never in the stream.
    "mpeg4": ("mpeg4-aac.mp4", 16000, ["-c:v", "mpeg4", "-q:v", "5", "-g", "25"] + _AAC),
    # RTP/JPEG carries no Huffman tables: the receiver uses the standard ones, so the pictures
    # must be coded with them (ffmpeg's default is tables optimised per picture).
    "mjpeg": ("mjpeg-pcmu.mov", 8000, ["-c:v", "mjpeg", "-huffman", "default", "-q:v", "5",
                                       "-pix_fmt", "yuvj420p"] + _PCMU),
    "h264-pcmu": ("h264-pcmu.mov", 8000, _H264 + _PCMU),
}


def make_clip(cache, name):
    """The clip's path, encoding it first when the cache does not hold it yet. Peers started at
    the same time for one clip take turns on a lock file: the first encodes (into a temporary
    file, renamed when whole, so none reads half a clip) and the others then find it made,
    instead of each running its own encoder on a machine already busy."""
    file_name, rate, codec = CLIPS[name]
    source = [part.format(rate=rate) for part in _SOURCE]
    # Named after its encode, so a changed recipe never meets a clip of the old one.
    recipe = hashlib.sha1(" ".join(source + codec).encode()).hexdigest()[:12]
    path = os.path.join(cache, f"{recipe}-{file_name}")
    if os.path.exists(path):
        return path
    with open(os.path.join(cache, f".{recipe}-{file_name}.lock"), "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.exists(path):
            return path
        _encode_clip(cache, name, path, source, codec)
    return path


def _encode_clip(cache, name, path, source, codec):
    file_name = CLIPS[name][0]
    fd, temporary = tempfile.mkstemp(prefix=".partial-", suffix=os.path.splitext(file_name)[1], dir=cache)
    os.close(fd)
    try:
        # A minute of H.265 takes the encoder a few seconds on an idle machine, minutes on a
        # loaded one.
        peerlib.run(["ffmpeg", "-nostdin", "-v", "error", "-y", *source, *codec, temporary], timeout=300)
        os.chmod(temporary, 0o644)
        os.replace(temporary, path)
    except (OSError, RuntimeError) as e:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        peerlib.fail(f"cannot make the clip {name} with ffmpeg ({e})")


def describes(port):
    """True once VLC answers a DESCRIBE of the stream with 200 and a description of both the
    clip's video and its sound. For a moment after it starts listening it answers 500; then it
    describes each stream from when that stream's first block has reached its output, one at a
    time and in either order, so for a while (milliseconds idle, longer when the machine is busy)
    the description holds one m-line only, and a client that asks then is never offered the
    other stream. A test must meet neither."""
    try:
        with socket.create_connection((peerlib.LOCALHOST, port), timeout=2) as s:
            s.sendall(f"DESCRIBE rtsp://{peerlib.LOCALHOST}:{port}/s RTSP/1.0\r\nCSeq: 1\r\n"
                      "Accept: application/sdp\r\n\r\n".encode())
            reply = b""
            while b"\r\n\r\n" not in reply:
                chunk = s.recv(4096)
                if not chunk:
                    return False
                reply += chunk
            head, _, body = reply.partition(b"\r\n\r\n")
            if not head.startswith(b"RTSP/1.0 200"):
                return False
            length = 0
            for line in head.split(b"\r\n")[1:]:
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    length = int(value.strip() or b"0")
            while len(body) < length:
                chunk = s.recv(4096)
                if not chunk:
                    return False
                body += chunk
            media = {line.split()[0] for line in body.splitlines() if line.startswith(b"m=") and line.split()}
            return {b"m=video", b"m=audio"} <= media
    except (OSError, ValueError):
        return False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--clip", required=True, choices=sorted(CLIPS))
    ap.add_argument("--multicast", action="store_true", help="serve to a multicast group on lo")
    ap.add_argument("--session-timeout", type=int, default=0, help="VLC's RTSP session time-out (s)")
    ap.add_argument("--cache", default=os.path.join(tempfile.gettempdir(), "tidewell-vlc-clips"))
    peerlib.add_common_arguments(ap)
    args = ap.parse_args()
    peer = peerlib.Peer(args.lifetime)

    os.makedirs(args.cache, mode=0o755, exist_ok=True)
    clip = make_clip(args.cache, args.clip)

    port = peerlib.free_port()
    sdp = f"sdp=rtsp://{peerlib.LOCALHOST}:{port}/s"
    if args.multicast:
        # A group and an even port pair of our own, so that peers running side by side do not mix.
        group = f"239.255.{random.randint(1, 254)}.{random.randint(1, 254)}"
        chain = f"#rtp{{dst={group},port={random.randrange(20000, 60000, 2)},ttl=1,{sdp}}}"
    else:
        chain = f"#rtp{{{sdp}}}"
    home = tempfile.mkdtemp(prefix="vlc-home-")
    as_user = None
    if os.geteuid() == 0:
        as_user = pwd.getpwnam("nobody")
        os.chown(home, as_user.pw_uid, as_user.pw_gid)
    argv = ["cvlc", "-q", "--no-video-title-show", "--loop", clip, "--sout", chain, "--sout-keep"]
    if args.multicast:
        argv += ["--miface", "lo"]
    if args.session_timeout > 0:
        argv += ["--rtsp-timeout", str(args.session_timeout)]
    environment = dict(os.environ, HOME=home)

    def as_peer_child():
        signal.pthread_sigmask(signal.SIG_UNBLOCK, (signal.SIGTERM, signal.SIGINT))
        if as_user is not None:
            os.setgid(as_user.pw_gid)
            os.setgroups([])
            os.setuid(as_user.pw_uid)
        # Set after the change of user, which clears it: VLC ends when the peer does.
        peerlib._set_parent_death_signal(signal.SIGKILL)

    try:
        vlc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, env=environment,
                               preexec_fn=as_peer_child)
    except OSError as e:
        peerlib.fail(f"cannot run cvlc ({e}); install the Debian packages vlc-bin and vlc-plugin-base")

    deadline = time.monotonic() + 20
    while not (peerlib.listening_on(port) and describes(port)):
        if vlc.poll() is not None:
            peerlib.fail(f"VLC ended before it listened (exit code {vlc.returncode})")
        if time.monotonic() > deadline or peer.stopping:
            peerlib.stop_child(vlc, grace=1)
            peerlib.fail("VLC did not serve the stream within 20 s")
        time.sleep(0.02)
    peer.ready(port)
    while not peer.stopping and vlc.poll() is None:
        time.sleep(0.05)
    if vlc.poll() is not None and not peer.stopping:
        peerlib.log(f"VLC ended by itself (exit code {vlc.returncode})")
    peerlib.stop_child(vlc, grace=2)
    shutil.rmtree(home, ignore_errors=True)
    os._exit(0)


if __name__ == "__main__":
    main()
