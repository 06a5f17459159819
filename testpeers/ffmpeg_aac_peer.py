#!/usr/bin/python3
"""RTSP peer whose AAC is packetized by ffmpeg: several access units in each RTP packet.

  ffmpeg_aac_peer.py [--rate 44100] [--channels 1] [--bitrate 64k] [--lifetime 120]

ffmpeg's own RTSP output only pushes to a server (ANNOUNCE, RECORD), so ffmpeg encodes a 440 Hz
tone to AAC-LC in real time and sends it as RTP ("mpeg4-generic", AAC-hbr) to a UDP port on
127.0.0.1, where GStreamer's RTSP server takes the packets unchanged (a udpsrc in place of a
payloader) and serves them at rtsp://127.0.0.1:<port>/aac over TCP interleaving or UDP, beside a
small H.264 test picture of its own (160x120, 10 fps). The SDP
carries ffmpeg's own config= (five bytes: the AudioSpecificConfig and a sync extension).
Prints "READY <port>" once both run. ffmpeg packs as many units as fit its packet and its
0.7 s delay limit: at 44.1 kHz and 64 kbit/s about seven.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peerlib  # noqa: E402

PACKAGE_HINT = ("install ffmpeg, python3-gi, gir1.2-gst-rtsp-server-1.0, gstreamer1.0-plugins-good and "
                "gstreamer1.0-plugins-ugly")


def read_sdp(path, ffmpeg, deadline):
    """The fmtp parameters of ffmpeg's SDP file, once ffmpeg has written it."""
    while time.monotonic() < deadline:
        if ffmpeg.poll() is not None:
            peerlib.fail(f"ffmpeg ended before it wrote its SDP (exit code {ffmpeg.returncode})")
        try:
            with open(path) as f:
                text = f.read()
        except OSError:
            text = ""
        match = re.search(r"a=fmtp:\d+ ([^\r\n]+)", text)
        if match and "config=" in match.group(1):
            return dict(p.strip().split("=", 1) for p in match.group(1).split(";") if "=" in p)
        time.sleep(0.02)
    peerlib.fail("ffmpeg wrote no SDP within 20 s")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rate", type=int, default=44100)
    ap.add_argument("--channels", type=int, default=1)
    ap.add_argument("--bitrate", default="64k")
    peerlib.add_common_arguments(ap)
    args = ap.parse_args()
    peer = peerlib.Peer(args.lifetime)  # before GStreamer starts any thread

    if shutil.which("ffmpeg") is None:
        peerlib.fail(f"ffmpeg not found; {PACKAGE_HINT}")
    try:
        import gi
        gi.require_version("Gst", "1.0")
        gi.require_version("GstRtspServer", "1.0")
        from gi.repository import GLib, Gst, GstRtspServer
    except (ImportError, ValueError) as e:
        peerlib.fail(f"cannot load GStreamer's RTSP server from Python {sys.executable} ({e}); {PACKAGE_HINT}")
    Gst.init(None)

    folder = tempfile.mkdtemp(prefix="ffmpeg-aac-peer-")
    sdp_path = os.path.join(folder, "aac.sdp")
    rtp_port = peerlib.free_port("udp")
    ffmpeg = peerlib.start_child(
        ["ffmpeg", "-nostdin", "-v", "error", "-re", "-f", "lavfi", "-i",
         f"sine=frequency=440:sample_rate={args.rate}", "-ac", str(args.channels), "-c:a", "aac",
         "-b:a", args.bitrate, "-f", "rtp", "-payload_type", "97", "-sdp_file", sdp_path,
         f"rtp://{peerlib.LOCALHOST}:{rtp_port}?pkt_size=1400"], stdout=subprocess.DEVNULL)
    fmtp = read_sdp(sdp_path, ffmpeg, time.monotonic() + 20)
    caps = ("application/x-rtp,media=(string)audio,payload=(int)97,encoding-name=(string)MPEG4-GENERIC,"
            f"clock-rate=(int){args.rate},encoding-params=(string){args.channels},streamtype=(string)5,"
            f"profile-level-id=(string)1,mode=(string)AAC-hbr,config=(string){fmtp['config']},"
            "sizelength=(string)13,indexlength=(string)3,indexdeltalength=(string)3")

    server = GstRtspServer.RTSPServer()
    server.set_address(peerlib.LOCALHOST)
    server.set_service("0")
    factory = GstRtspServer.RTSPMediaFactory()
    # The library's RTSP client plays no stream without video: a small H.264 picture goes along.
    factory.set_launch("( videotestsrc is-live=true ! video/x-raw,width=160,height=120,framerate=10/1 "
                       "! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=10 bitrate=100 "
                       "! rtph264pay name=pay0 pt=96 config-interval=1 "
                       f'udpsrc address={peerlib.LOCALHOST} port={rtp_port} caps="{caps}" name=pay1 )')
    factory.set_shared(True)
    server.get_mount_points().add_factory("/aac", factory)

    loop = GLib.MainLoop()
    peer.set_on_stop(lambda: GLib.idle_add(loop.quit))
    if server.attach(None) == 0:
        peerlib.fail("cannot listen on 127.0.0.1", code=1)

    def ffmpeg_alive():
        if ffmpeg.poll() is not None:
            peerlib.log(f"ffmpeg ended (exit code {ffmpeg.returncode})")
            loop.quit()
            return False
        return True
    GLib.timeout_add(200, ffmpeg_alive)
    peer.ready(server.get_bound_port())
    loop.run()
    peerlib.stop_child(ffmpeg, grace=1)
    shutil.rmtree(folder, ignore_errors=True)
    peerlib.log(f"exiting ({peer.reason})")


if __name__ == "__main__":
    main()
