#!/usr/bin/python3
"""Multicast source with its session description served over HTTP.

  /usr/bin/python3 mcast_sdp_server.py [--group 239.255.43.1] [--video-port 51000]
       [--path /live.sdp] [--sender none|h264] [--no-control] [--lifetime 120]

Answers GET <path> with an SDP whose connection address is the group (c=IN IP4 <group>/1) and
whose video medium names the port; every other path gets 404. With --sender h264 it also sends
live H.264 (GStreamer: 320x240 at 25 fps, a keyframe every 25 frames, parameter sets in-band and
in the SDP) as RTP to the group, TTL 1, from the loopback interface. With --sender none it sends
nothing: the test sends its own datagrams to the group. With --no-control the video medium names
no control attribute, as many multicast descriptions do (nothing is set up by it).

Prints "READY <http port>" once it serves. Multicast needs a network namespace of its own with a
multicast route on lo (the tests make one); the group is not a loopback address.
"""

import argparse
import http.server
import os
import sys
import threading

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peerlib  # noqa: E402

PACKAGE_HINT = ("install the test-peer packages of scripts/packages.txt (scripts/setup): python3-gi, "
                "gir1.2-gstreamer-1.0, gstreamer1.0-plugins-base/good/ugly")


def make_sdp(group, port, fmtp, control=True):
    lines = [
        "v=0",
        "o=- 1 1 IN IP4 127.0.0.1",
        "s=multicast test source",
        f"c=IN IP4 {group}/1",
        "t=0 0",
        f"m=video {port} RTP/AVP 96",
        "a=rtpmap:96 H264/90000",
    ]
    if fmtp:
        lines.append(f"a=fmtp:96 {fmtp}")
    if control:
        lines.append("a=control:trackID=1")
    return "\r\n".join(lines) + "\r\n"


def start_sender(group, port):
    """A GStreamer pipeline sending H.264 RTP to the group; returns (pipeline, fmtp text)."""
    try:
        import gi
        gi.require_version("Gst", "1.0")
        from gi.repository import Gst
    except (ImportError, ValueError) as e:
        peerlib.fail(f"cannot load GStreamer from Python {sys.executable} ({e}); {PACKAGE_HINT}")
    Gst.init(None)
    launch = ("videotestsrc is-live=true pattern=smpte ! "
              "video/x-raw,format=I420,width=320,height=240,framerate=25/1 ! "
              "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=25 bitrate=500 threads=1 ! "
              "video/x-h264,profile=baseline ! rtph264pay name=pay pt=96 config-interval=-1 ! "
              f"udpsink host={group} port={port} ttl-mc=1 auto-multicast=true multicast-iface=lo sync=false")
    try:
        pipeline = Gst.parse_launch(launch)
    except Exception as e:  # GLib.Error: an element is missing
        peerlib.fail(f"cannot build the sender pipeline ({e}); {PACKAGE_HINT}")
    pipeline.set_state(Gst.State.PLAYING)
    # The payloader's caps carry the parameter sets once the first picture is encoded.
    pad = pipeline.get_by_name("pay").get_static_pad("src")
    fmtp = ""
    for _ in range(100):
        caps = pad.get_current_caps()
        if caps is not None:
            s = caps.get_structure(0)
            sprop = s.get_string("sprop-parameter-sets")
            if sprop:
                fmtp = f"packetization-mode=1;sprop-parameter-sets={sprop}"
                level = s.get_string("profile-level-id")
                if level:
                    fmtp += f";profile-level-id={level}"
                break
        threading.Event().wait(0.05)
    return pipeline, fmtp


def main():
    ap = argparse.ArgumentParser(description="multicast source with its SDP over HTTP")
    ap.add_argument("--group", default="239.255.43.1")
    ap.add_argument("--video-port", type=int, default=51000)
    ap.add_argument("--path", default="/live.sdp")
    ap.add_argument("--sender", default="none", choices=["none", "h264"])
    ap.add_argument("--no-control", action="store_true")
    peerlib.add_common_arguments(ap)
    args = ap.parse_args()
    peer = peerlib.Peer(args.lifetime)

    pipeline, fmtp = (None, "")
    if args.sender == "h264":
        pipeline, fmtp = start_sender(args.group, args.video_port)
    body = make_sdp(args.group, args.video_port, fmtp, control=not args.no_control).encode()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
            if self.path.split("?", 1)[0] != args.path:
                self.send_error(404)
                return
            self.send_response(200)
            self.send_header("Content-Type", "application/sdp")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            peerlib.say(f"REQUEST GET {self.path}")

        def log_message(self, *_):
            pass

    server = http.server.ThreadingHTTPServer((peerlib.LOCALHOST, 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    peer.ready(server.server_address[1])
    peerlib.log(f"exiting ({peer.wait()})")
    server.shutdown()
    if pipeline is not None:
        from gi.repository import Gst
        pipeline.set_state(Gst.State.NULL)


if __name__ == "__main__":
    main()
