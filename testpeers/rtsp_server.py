#!/usr/bin/python3
"""RTSP test peer: GStreamer's RTSP server (gst-rtsp-server) with live test sources.

Run it with /usr/bin/python3: it needs Debian's python3-gi and gir1.2-gst-rtsp-server-1.0,
which a python3 from elsewhere (pyenv) does not see.

  /usr/bin/python3 rtsp_server.py [--port 0] [--address 127.0.0.1]
       [--auth none|basic|digest|both] [--user admin] [--password secret]
       [--session-timeout N] [--mcast] [--shared] [--lifetime 120] [--mpeg4-clip PATH]
       [--recording-clip PATH] [--prepare-recording]
       [--solid-camera NAME=RRGGBB]... [--solid-camera-pcmu NAME=RRGGBB]... [--log-requests]
       [--clip NAME=PATH[:FPS]]... [--camera NAME=KEY:VALUE,...]... [--camera-control NAME=PATH]...

Prints "READY <port>" on stdout once it listens. RTP goes over TCP (interleaved), UDP
unicast, RTSP-over-HTTP tunnelling on the same port and, with --mcast, UDP multicast.
Mounts: see MOUNTS. Video is 320x240 at 25 fps (SMPTE bars), a keyframe every 25 frames
with the parameter sets repeated in-band (except /h264hd: 1920x1080 at 30 fps, about
8 Mbit/s, and /h264hd720: 1280x720 at 30 fps, about 4 Mbit/s, for the benchmarks); 8 kHz audio goes as one 20 ms packet per 160 samples.

With --solid-camera-pcmu a camera of one colour also sends a 440 Hz tone (PCMU) at
/solidpcmu/<NAME>.
Solid-colour cameras (--solid-camera): each streams one colour (H.264, 320x240) at
/solid/<NAME> and as a server's live channel /Media/Live/Normal?camera=<NAME>&streamindex=N
(the name percent-encoded in the query), so a client's picture says which camera it shows.

A clip (--clip NAME=PATH[:FPS]): a raw H.264 stream (H.265 when PATH ends in .h265 or .hevc;
Annex B, no B-frames, its first picture a key frame) sent as it is at /clip/<NAME>, FPS pictures
a second (default 30), from its start for each client and looped without end. The caller
encodes it beforehand, so the server only reads and packs (the whole file is read into memory
for each client).

A named camera (--camera NAME=KEY:VALUE,...): a live moving test picture with NAME written in its
top left corner and a running clock (hh:mm:ss) in its bottom right, at /camera/<NAME> (the name
percent-encoded), so a person sees at a glance that a picture is live and which camera it is;
one pipeline serves all its clients. Keys: video h264 (default) or h265; audio none (default),
aac (16 kHz mono, a tick a second), pcmu or pcma (8 kHz, a 440 Hz tone); size WxH (default
640x360); fps, pictures a second (default 25, a keyframe each second); pattern, a videotestsrc
pattern (default smpte; the ball moves on a blue ground, any
other pattern but a fisheye's scrolls sideways); loss, the percentage of its video's RTP packets
lost on the way (H.264 without a lens or a control file, 0 to 50, default 0), as a lossy network
loses them: its pictures are cut into 4 slices, as many cameras cut them, and a slice may take
two packets, so that a lost packet loses a part of a slice or a picture and the client finds the
gaps in the sequence numbers; lens wall, ceiling or floor (H.264 only): a fisheye camera
whose circular picture fills the frame and whose every access unit carries the device's frame
header with the lens record (centre and radius of the circle, the mount) in the maker's RTP
header extension (profile 0x7070), as such a camera sends it. The writing needs the pango
plugin (gstreamer1.0-x).

A PTZ camera (--camera-control NAME=PATH, for an H.264 camera without a lens): its picture is a
view of a scene twice its size (the pattern with the preset names written where the presets
look, and a ball bouncing in a box in the middle), cropped and scaled as the control file says
(ptzview.py; the camera's CGI writes it, see cgi_camera.py --control-file), and every access
unit carries the device's frame header with the digital outputs of the file. The file is read
again within a tenth of a second of a change; a missing or unreadable file leaves the view and
the outputs as they were (at the start: home, all outputs low). Each change of the view is
printed as "VIEW <NAME> left=L top=T width=W height=H outputs=N" (scene pixels).

Authentication: realm "GStreamer RTSP Server"; Digest is the RFC 2069 form (no qop, no
opaque, no algorithm); OPTIONS is answered without credentials, the first 401 comes on
DESCRIBE. With --auth both, the 401 offers Basic first, then Digest.
"""

import argparse
import os
import re
import shutil
import struct
import sys
import tempfile
import time
import urllib.parse

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import frameheader  # noqa: E402
import peerlib  # noqa: E402
import ptzview  # noqa: E402

PACKAGE_HINT = ("install the test-peer packages of scripts/packages.txt (scripts/setup): "
                "python3-gi, gir1.2-gst-rtsp-server-1.0, gstreamer1.0-plugins-base/good/bad/ugly, "
                "gstreamer1.0-libav, ffmpeg")

# Live test sources; is-live so that the timestamps follow the clock.
V = "videotestsrc is-live=true pattern=smpte ! video/x-raw,format=I420,width=320,height=240,framerate=25/1"
A8K = "audiotestsrc is-live=true wave=sine freq=440 samplesperbuffer=160 ! audio/x-raw,rate=8000,channels=1"
# H.264 baseline, keyframe every 25 frames, SPS/PPS sent with every IDR (config-interval=-1).
# threads=1: zerolatency turns on sliced threads, which cut each picture into as many slices as
# the machine has threads to spare (3 on 8 cores); one thread gives one slice per picture on
# every machine, and the slice count is set only where a mount asks for it.
X264 = "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=25 bitrate=500 threads=1"
H264PAY = "video/x-h264,profile=baseline ! rtph264pay name=pay0 pt=96 config-interval=-1"

# The benchmarks' stream: 1080p at 30 fps and about 8 Mbit/s (x264 reaches the rate on the bars),
# a keyframe every second. ultrafast with one thread costs about a fifth of a core per client
# here, so six unshared clients keep the server well under real time.
VHD = "videotestsrc is-live=true pattern=smpte ! video/x-raw,format=I420,width=1920,height=1080,framerate=30/1"
X264HD = "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=30 bitrate=8000 threads=1"
# The stream driver benchmark's stream: 720p at 30 fps and about 4 Mbit/s, a keyframe every
# second; six unshared clients of it cost the server about as much as three of /h264hd.
V720 = "videotestsrc is-live=true pattern=smpte ! video/x-raw,format=I420,width=1280,height=720,framerate=30/1"
X264HD720 = "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=30 bitrate=4000 threads=1"

MPEG4_CLIP = "@MPEG4_CLIP@"
RECORDING_CLIP = "@RECORDING_CLIP@"

MOUNTS = {
    "/h264": f"( {V} ! {X264} ! {H264PAY} )",
    # Every picture cut into 4 slices (4 slice NAL units per access unit).
    "/h264slices": f"( {V} ! {X264} option-string=\"slices=4\" ! {H264PAY} )",
    "/h264hd": f"( {VHD} ! {X264HD} ! {H264PAY} )",
    "/h264hd720": f"( {V720} ! {X264HD720} ! {H264PAY} )",
    "/h265": f"( {V} ! x265enc tune=zerolatency speed-preset=ultrafast key-int-max=25 bitrate=500 "
             f"! rtph265pay name=pay0 pt=96 config-interval=-1 )",
    # RFC 2435 JPEG, static payload type 26. jpegenc needs I420 input here: with other formats
    # rtpjpegpay rejects the frames ("Invalid component") and sends nothing.
    "/jpeg": f"( {V} ! jpegenc quality=75 ! rtpjpegpay name=pay0 pt=26 )",
    # MPEG-4 Part 2 (RFC 3016, MP4V-ES). Encoding live with avenc_mpeg4 inside an RTSP media
    # fails after the preroll ("Invalid pts (0) <= last (N)") and sends no RTP, so this mount
    # plays a clip pre-encoded by ffmpeg (made on first use, see CachedClip): VOD, seekable,
    # 60 s long.
    "/mpeg4": f"( filesrc location={MPEG4_CLIP} ! qtdemux ! mpeg4videoparse "
              f"! rtpmp4vpay name=pay0 pt=96 config-interval=1 )",
    # AAC, RFC 3640 mpeg4-generic, AAC-hbr
    "/aac": "( audiotestsrc is-live=true wave=sine ! audio/x-raw,rate=16000,channels=1 "
            "! voaacenc bitrate=32000 ! rtpmp4gpay name=pay0 pt=97 )",
    "/pcmu": f"( {A8K} ! mulawenc ! rtppcmupay name=pay0 pt=0 )",
    "/pcma": f"( {A8K} ! alawenc ! rtppcmapay name=pay0 pt=8 )",
    # AMR-NB octet-aligned, RFC 4867
    "/amr": f"( {A8K} ! amrnbenc ! rtpamrpay name=pay0 pt=98 )",
    # G.726 32 kbit/s; rtpg726pay packs as RFC 3551 says (G726-32)
    "/g726": f"( {A8K} ! avenc_g726 bitrate=32000 ! rtpg726pay name=pay0 pt=99 )",
    # video and audio in one presentation
    "/h264pcmu": f"( {V} ! {X264} ! {H264PAY} {A8K} ! mulawenc ! rtppcmupay name=pay1 pt=0 )",
    "/h264aac": f"( {V} ! {X264} ! {H264PAY} "
                f"audiotestsrc is-live=true ! audio/x-raw,rate=16000,channels=1 ! voaacenc "
                f"! rtpmp4gpay name=pay1 pt=97 )",
    # A camera's recording: a clip pre-encoded by ffmpeg (made on first use), seekable, with
    # H.264 (a keyframe every second) and PCMU. Every DESCRIBE of it prints its request line,
    # and every PLAY its Range, Scale and Speed headers ("RECORDING ...").
    "/mod.sdp": f"( filesrc location={RECORDING_CLIP} ! qtdemux name=d "
                f"d.video_0 ! queue ! h264parse ! rtph264pay name=pay0 pt=96 config-interval=-1 "
                f"d.audio_0 ! queue ! rtppcmupay name=pay1 pt=0 )",
}

# The Debian package of each element the mounts use (rtp*pay: gstreamer1.0-plugins-good), so
# that a start-up failure names what to install.
ELEMENT_PACKAGES = {
    "videotestsrc": "gstreamer1.0-plugins-base", "audiotestsrc": "gstreamer1.0-plugins-base",
    "alawenc": "gstreamer1.0-plugins-good", "mulawenc": "gstreamer1.0-plugins-good",
    "jpegenc": "gstreamer1.0-plugins-good", "qtdemux": "gstreamer1.0-plugins-good",
    "x264enc": "gstreamer1.0-plugins-ugly", "amrnbenc": "gstreamer1.0-plugins-ugly",
    "x265enc": "gstreamer1.0-plugins-bad", "voaacenc": "gstreamer1.0-plugins-bad",
    "mpeg4videoparse": "gstreamer1.0-plugins-bad", "avenc_g726": "gstreamer1.0-libav",
    "h264parse": "gstreamer1.0-plugins-bad", "queue": "libgstreamer1.0-0",
    "filesrc": "libgstreamer1.0-0", "multifilesrc": "gstreamer1.0-plugins-good",
    "textoverlay": "gstreamer1.0-x", "clockoverlay": "gstreamer1.0-x",
    "videoconvert": "gstreamer1.0-plugins-base", "compositor": "gstreamer1.0-plugins-base",
    "videoscale": "gstreamer1.0-plugins-base", "videocrop": "gstreamer1.0-plugins-good",
    "imagefreeze": "gstreamer1.0-plugins-good",
}


def element_package(name):
    if name.startswith("rtp"):
        return "gstreamer1.0-plugins-good"
    return ELEMENT_PACKAGES.get(name, "?")


# Multicast pool (--mcast): group addresses, port range and TTL.
MCAST_FIRST, MCAST_LAST, MCAST_PORTS, MCAST_TTL = "239.255.42.1", "239.255.42.20", (50000, 50100), 1
UNICAST_PORTS = (40000, 40999)


STALE_PART_SECONDS = 3600


class CachedClip:
    """A clip made with ffmpeg the first time a client asks for its mount and kept in a cache
    under the system temp dir for later runs.

    Several peers may make it at the same moment (tests run in parallel), so each encodes to a
    temp name of its own in the cache folder and renames it into place: a reader never sees
    half a file.
    """

    def __init__(self, path, encode, timeout=60):
        self.path = path
        self.encode = encode
        self.timeout = timeout

    def ensure(self):
        """The clip's path, made first if missing; None (after logging why) on failure."""
        if os.path.exists(self.path):
            return self.path
        folder = os.path.dirname(self.path) or "."
        tmp = None
        try:
            os.makedirs(folder, exist_ok=True)
            self._remove_stale_parts(folder)
            fd, tmp = tempfile.mkstemp(dir=folder, prefix=".clip-", suffix=".part")
            os.close(fd)
            peerlib.run(["ffmpeg", "-nostdin", "-v", "error", "-y", *self.encode, tmp], timeout=self.timeout)
            os.chmod(tmp, 0o644)  # mkstemp makes it private; the cache is for every run
            os.replace(tmp, self.path)
            tmp = None
            return self.path
        except (OSError, RuntimeError) as e:
            peerlib.log(f"cannot make the clip {self.path}: {e}")
            return None
        finally:
            if tmp is not None:
                try:
                    os.unlink(tmp)
                except OSError:
                    pass

    @staticmethod
    def _remove_stale_parts(folder):
        """Drops what a peer stopped in the middle of an encode left behind (an encode takes
        a few seconds, so a part file an hour old belongs to nobody)."""
        for name in os.listdir(folder):
            if (name.startswith(".mpeg4-") or name.startswith(".clip-")) and name.endswith(".part"):
                part = os.path.join(folder, name)
                try:
                    if time.time() - os.path.getmtime(part) > STALE_PART_SECONDS:
                        os.unlink(part)
                except OSError:
                    pass


# The 60 s MPEG-4 Part 2 clip behind /mpeg4.
MPEG4_ENCODE = ["-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "60",
                "-c:v", "mpeg4", "-b:v", "300k", "-g", "25", "-f", "mp4"]

# The recording behind /mod.sdp: 180 s of testsrc, whose picture carries its running time in
# seconds, H.264 baseline with a keyframe every second (25 frames), and a 440 Hz tone as PCMU
# at 8 kHz, in a QuickTime file (which holds mu-law as it is).
RECORDING_SECONDS = 180
RECORDING_ENCODE = ["-f", "lavfi", "-i", "testsrc=size=320x240:rate=25",
                    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000",
                    "-t", str(RECORDING_SECONDS),
                    "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-profile:v", "baseline",
                    "-pix_fmt", "yuv420p", "-g", "25", "-keyint_min", "25", "-sc_threshold", "0",
                    "-c:a", "pcm_mulaw", "-ar", "8000", "-ac", "1", "-f", "mov"]


def default_clip_path():
    return os.path.join(tempfile.gettempdir(), "tidewell-testpeers", "rtsp_mpeg4_320x240_25fps_60s.mp4")


def default_recording_path():
    return os.path.join(tempfile.gettempdir(), "tidewell-testpeers",
                        f"recording_h264_pcmu_320x240_25fps_{RECORDING_SECONDS}s.mov")


def header_value(ctx, field, GstRtsp):
    """The request's header `field` (a GstRtsp.RTSPHeaderField), or "-" when absent."""
    res, value = ctx.request.get_header(field, 0)
    return value if res == GstRtsp.RTSPResult.OK and value is not None else "-"


def log_recording_request(method, ctx, GstRtsp):
    """For the recording mount: the whole request line of a DESCRIBE, and the Range, Scale and
    Speed headers of a PLAY or PAUSE, one line each on stdout."""
    if ctx is None or ctx.uri is None or ctx.uri.abspath != "/mod.sdp":
        return
    if method == "DESCRIBE":
        _res, _method, uri, version = ctx.request.parse_request()
        number = int(version)  # 0x10 for 1.0, 0x11 for 1.1
        peerlib.say(f"RECORDING DESCRIBE {uri} RTSP/{number >> 4}.{number & 0xf}")
    else:
        peerlib.say(f"RECORDING {method} Range: {header_value(ctx, GstRtsp.RTSPHeaderField.RANGE, GstRtsp)} "
                    f"Scale: {header_value(ctx, GstRtsp.RTSPHeaderField.SCALE, GstRtsp)} "
                    f"Speed: {header_value(ctx, GstRtsp.RTSPHeaderField.SPEED, GstRtsp)}")


# The client signals of the requests a test may want to see, by RTSP method.
REQUEST_SIGNALS = ("OPTIONS", "DESCRIBE", "SETUP", "PLAY", "PAUSE", "TEARDOWN", "GET_PARAMETER", "SET_PARAMETER")


def log_request(method, ctx):
    """One line per request on stdout, for tests that check what reached the server: the path,
    and the query as the client sent it (still percent-encoded) when there is one."""
    path = ctx.uri.abspath if ctx is not None and ctx.uri is not None else ""
    query = ctx.uri.query if ctx is not None and ctx.uri is not None else None
    if query:
        path += "?" + query
    peerlib.say(f"REQUEST {method.replace('_', '-')} {path}")


def solid_launch(rgb):
    """A live H.264 stream of one colour (0xRRGGBB); it comes back within a few steps per
    channel after x264 and the client's decoder, so a client can tell the cameras apart."""
    source = (f"videotestsrc is-live=true pattern=solid-color foreground-color={0xff000000 | rgb} "
              f"! video/x-raw,format=I420,width=320,height=240,framerate=25/1")
    return f"( {source} ! {X264} ! {H264PAY} )"


def solid_pcmu_launch(rgb):
    """The same colour with a 440 Hz tone as PCMU: a camera that also sends sound."""
    source = (f"videotestsrc is-live=true pattern=solid-color foreground-color={0xff000000 | rgb} "
              f"! video/x-raw,format=I420,width=320,height=240,framerate=25/1")
    return f"( {source} ! {X264} ! {H264PAY} {A8K} ! mulawenc ! rtppcmupay name=pay1 pt=0 )"


def parse_solid_cameras(values):
    """NAME=RRGGBB pairs to a dictionary of name to colour."""
    cameras = {}
    for value in values:
        name, sep, colour = value.rpartition("=")
        if not sep or not name or not re.fullmatch(r"[0-9A-Fa-f]{6}", colour):
            peerlib.fail(f"--solid-camera wants NAME=RRGGBB, not {value!r}")
        cameras[name] = int(colour, 16)
    return cameras


def parse_clips(values):
    """NAME=PATH[:FPS] to a dictionary of name to (an existing file's path, frame rate)."""
    clips = {}
    for value in values:
        name, sep, rest = value.partition("=")
        match = re.fullmatch(r"(.+?)(?::([1-9][0-9]{0,2}))?", rest)
        if not sep or not name or not match:
            peerlib.fail(f"--clip wants NAME=PATH[:FPS], not {value!r}")
        path, fps = match.group(1), int(match.group(2) or 30)
        if not os.path.isfile(path):
            peerlib.fail(f"--clip {name}: no file {path!r}")
        clips[name] = (os.path.abspath(path), fps)
    return clips


def clip_launch(path, fps):
    """A raw H.264 file (H.265 when named .h265 or .hevc) looped and sent as it is. The parser
    gives each picture a decoding time one frame after the one before, across the loops; the
    payloader wants presentation times, which equal those without B-frames and are copied over
    by a probe (see LoopedClipFactory)."""
    codec = "h265" if path.lower().endswith((".h265", ".hevc")) else "h264"
    return (f"multifilesrc location=\"{path}\" loop=true "
            f"caps=video/x-{codec},stream-format=byte-stream,framerate={fps}/1 ! {codec}parse name=clipparse "
            f"! video/x-{codec},stream-format=byte-stream,alignment=au "
            f"! rtp{codec}pay name=pay0 pt=96 config-interval=-1")


# ---- Named cameras (--camera) ---------------------------------------------------------------

# A moving 640x360 picture needs more than the fixed mounts' 500 kbit/s to stay clean.
# A keyframe every second ({fps} is the camera's rate), so a player starts within one.
CAMERA_VIDEO = {
    "h264": "x264enc tune=zerolatency speed-preset=ultrafast key-int-max={fps} bitrate=1500 threads=1 "
            f"! {H264PAY}",
    "h265": "x265enc tune=zerolatency speed-preset=ultrafast key-int-max={fps} bitrate=1000 "
            "! rtph265pay name=pay0 pt=96 config-interval=-1",
}
# A camera on a lossy link (the loss key): four slices a picture, packets of at most 1200 bytes
# (a slice is one or two of them), and some of the payloader's packets dropped before they are
# sent: the identity element that drops them stands as the stream's payloader (pay0), so the
# client sees the gaps in the sequence numbers that a lossy network leaves.
LOSSY_H264 = ("x264enc tune=zerolatency speed-preset=ultrafast key-int-max={fps} bitrate=1500 threads=1 "
              "option-string=slices=4 ! video/x-h264,profile=baseline "
              "! rtph264pay mtu=1200 pt=96 config-interval=-1 ! identity name=pay0 drop-probability={drop}")
CAMERA_AUDIO = {
    "none": "",
    # A tick a second: a person hears the camera is live without a steady tone.
    "aac": "audiotestsrc is-live=true wave=ticks ! audio/x-raw,rate=16000,channels=1 ! voaacenc bitrate=32000 "
           "! rtpmp4gpay name=pay1 pt=97",
    "pcmu": f"{A8K} ! mulawenc ! rtppcmupay name=pay1 pt=0",
    "pcma": f"{A8K} ! alawenc ! rtppcmapay name=pay1 pt=8",
}
CAMERA_MOUNTS = {"wall": 0, "ceiling": 1, "floor": 2}
CAMERA_ELEMENTS = ("textoverlay", "clockoverlay", "videoconvert", "x264enc", "x265enc", "voaacenc",
                   "mulawenc", "alawenc", "audiotestsrc", "videotestsrc")
PTZ_ELEMENTS = ("compositor", "videocrop", "videoscale", "imagefreeze")


def parse_camera(value):
    """NAME=KEY:VALUE,... to (name, settings): the keys --camera names, each with its default."""
    name, sep, rest = value.partition("=")
    settings = {"video": "h264", "audio": "none", "size": (640, 360), "pattern": "smpte", "lens": None,
                "fps": 25, "loss": 0}
    if not sep or not name.strip():
        peerlib.fail(f"--camera wants NAME=KEY:VALUE,..., not {value!r}")
    for pair in filter(None, rest.split(",")):
        key, sep, item = pair.partition(":")
        if not sep or key not in settings:
            peerlib.fail(f"--camera {name}: unknown setting {pair!r} (video, audio, size, pattern, lens, fps, loss)")
        if key == "video" and item not in CAMERA_VIDEO:
            peerlib.fail(f"--camera {name}: video is h264 or h265, not {item!r}")
        if key == "audio" and item not in CAMERA_AUDIO:
            peerlib.fail(f"--camera {name}: audio is none, aac, pcmu or pcma, not {item!r}")
        if key == "lens" and item not in CAMERA_MOUNTS:
            peerlib.fail(f"--camera {name}: lens is wall, ceiling or floor, not {item!r}")
        if key == "pattern" and not re.fullmatch(r"[a-z0-9-]+", item):
            peerlib.fail(f"--camera {name}: a pattern is a videotestsrc pattern name, not {item!r}")
        if key == "size":
            match = re.fullmatch(r"([1-9][0-9]{1,3})x([1-9][0-9]{1,3})", item)
            if not match or int(match.group(1)) % 2 or int(match.group(2)) % 2:
                peerlib.fail(f"--camera {name}: size is WxH with even numbers, not {item!r}")
            settings[key] = (int(match.group(1)), int(match.group(2)))
        elif key == "fps":
            if not re.fullmatch(r"[1-9][0-9]?", item) or int(item) > 60:
                peerlib.fail(f"--camera {name}: fps is a whole number of pictures a second, 1 to 60, not {item!r}")
            settings[key] = int(item)
        elif key == "loss":
            if not re.fullmatch(r"[0-9]{1,2}", item) or int(item) > 50:
                peerlib.fail(f"--camera {name}: loss is a percentage of packets, 0 to 50, not {item!r}")
            settings[key] = int(item)
        else:
            settings[key] = item
    if settings["lens"] is not None and settings["video"] != "h264":
        peerlib.fail(f"--camera {name}: a lens record rides on H.264 only")
    if settings["loss"] and (settings["video"] != "h264" or settings["lens"] is not None):
        peerlib.fail(f"--camera {name}: loss is for an H.264 camera without a lens")
    return name, settings


def pango_quoted(text):
    """Text for a launch-string property inside double quotes."""
    return text.replace("\\", "\\\\").replace('"', '\\"')


def ptz_scene(settings):
    """The source part of a PTZ camera's launch: the scene (made once and frozen, but for the
    ball's box) cropped by the element "view" and scaled to the picture's size."""
    width, height = settings["size"]
    fps = settings["fps"]
    scene_w, scene_h = width * ptzview.SCENE_SCALE, height * ptzview.SCENE_SCALE
    box = (min(scene_w, scene_h) // 5) // 2 * 2
    label = max(8, scene_h // 36)
    labels = "".join(
        f"! textoverlay text=\"{pango_quoted(preset.upper())}\" halignment=position valignment=position "
        f"xpos={spot['x']:.3f} ypos={spot['y']:.3f} font-desc=\"Sans Bold {label}\" shaded-background=true "
        for preset, spot in ptzview.PRESETS.items())
    raw = f"video/x-raw,format=I420,width={scene_w},height={scene_h},framerate={fps}/1"
    return (f"compositor name=scene background=black sink_1::xpos={(scene_w - box) // 2} "
            f"sink_1::ypos={(scene_h - box) // 2} ! {raw} "
            f"! videocrop name=view ! videoscale ! video/x-raw,width={width},height={height},pixel-aspect-ratio=1/1 ",
            f"videotestsrc pattern={settings['pattern']} num-buffers=1 ! {raw} {labels}"
            f"! imagefreeze is-live=true ! scene.sink_0 "
            f"videotestsrc is-live=true pattern=ball background-color=0xff203040 "
            f"! video/x-raw,format=I420,width={box},height={box},framerate={fps}/1 ! scene.sink_1 ")


def camera_launch(name, settings, ptz=False):
    width, height = settings["size"]
    # The ball moves by itself (on a coloured ground); every other pattern scrolls sideways,
    # except a fisheye's, whose circle stays where its lens record says.
    if settings["pattern"] == "ball":
        scroll = " background-color=0xff30405a"
    else:
        scroll = "" if settings["lens"] else " horizontal-speed=2"
    # Font sizes follow the picture's height, so the writing reads the same on every size.
    big, small = max(8, height // 18), max(6, height // 26)
    # A fisheye's writing goes to the middle of the top and bottom edges, inside its circle.
    left, right = ("center", "center") if settings["lens"] else ("left", "right")
    scene = ""
    if ptz:
        head, scene = ptz_scene(settings)
    else:
        head = (f"videotestsrc is-live=true pattern={settings['pattern']}{scroll} "
                f"! video/x-raw,width={width},height={height},framerate={settings['fps']}/1 ")
    source = (f"{head}"
              f"! textoverlay text=\"{pango_quoted(name)}\" valignment=top halignment={left} "
              f"font-desc=\"Sans Bold {big}\" shaded-background=true "
              f"! clockoverlay time-format=\"%H:%M:%S\" valignment=bottom halignment={right} "
              f"font-desc=\"Sans {small}\" shaded-background=true "
              f"! videoconvert ! video/x-raw,format=I420")
    audio = CAMERA_AUDIO[settings["audio"]]
    video = CAMERA_VIDEO[settings["video"]].replace("{fps}", str(settings["fps"]))
    if settings["loss"]:
        video = LOSSY_H264.format(fps=settings["fps"], drop=settings["loss"] / 100)
    return f"( {source} ! {video} {scene}{audio} )"


def parse_camera_controls(values, cameras):
    """NAME=PATH pairs to a dictionary of camera name to control file; each names an H.264
    camera of --camera without a lens."""
    controls = {}
    for value in values:
        name, sep, path = value.partition("=")
        if not sep or not path:
            peerlib.fail(f"--camera-control wants NAME=PATH, not {value!r}")
        settings = cameras.get(name)
        if settings is None:
            peerlib.fail(f"--camera-control {name}: no --camera of that name")
        if settings["video"] != "h264" or settings["lens"] or settings["loss"]:
            peerlib.fail(f"--camera-control {name}: a PTZ camera is an H.264 camera without a lens or loss")
        controls[name] = os.path.abspath(path)
    return controls


def lens_record(settings):
    """The lens record of a fisheye camera's picture: the circle the test picture fills (centre
    and radius in pixels) and the mount, big-endian, as the camera puts it in its frame header."""
    width, height = settings["size"]
    radius = min(width, height) // 2 - 2
    return struct.pack(">HHHBB", width // 2, height // 2, radius, 0, CAMERA_MOUNTS[settings["lens"]])


MAKER_PROFILE = 0x7070
TAG_FRAME_HEADER = 1
TAG_LENS = 19


class FrameStamper:
    """Holds the RTP packets of one access unit (up to the one with the marker bit) and sends them
    on with the device's frame header in a header extension of the first: a video header for
    H.264, whose total length covers the frame as a client assembles it (each NAL unit behind a
    4-byte start code), with the lens record among its extension items when there is one and
    the digital outputs that outputs() gives when it is set."""

    def __init__(self, lens, Gst, outputs=None):
        self.lens = lens
        self.outputs = outputs
        self.Gst = Gst
        self.held = []
        self.pushing = False

    def attach(self, pad):
        Gst = self.Gst
        pad.add_probe(Gst.PadProbeType.BUFFER | Gst.PadProbeType.BUFFER_LIST, self.probe)

    def probe(self, pad, info):
        Gst = self.Gst
        if self.pushing:
            return Gst.PadProbeReturn.OK  # one of ours on its way out
        if info.type & Gst.PadProbeType.BUFFER_LIST:
            buffers = info.get_buffer_list()
            items = [buffers.get(i) for i in range(buffers.length())]
        else:
            items = [info.get_buffer()]
        for buffer in items:
            ok, mapped = buffer.map(Gst.MapFlags.READ)
            if not ok:
                continue
            data = bytes(mapped.data)
            buffer.unmap(mapped)
            self.held.append((data, buffer.pts, buffer.dts, buffer.duration))
            if len(data) >= 2 and data[1] & 0x80:
                self.flush(pad)
        return Gst.PadProbeReturn.DROP

    def flush(self, pad):
        packets, self.held = self.held, []
        payloads = [rtp_payload(p[0]) for p in packets]
        length, idr = assembled_length(payloads)
        now = time.time()
        local = int(now) + time.localtime(now).tm_gmtoff
        header = frameheader.build_header(
            media_type=0x8, frame_type=0 if idr else 1, seconds=local, milliseconds=int(now * 1000) % 1000,
            payload_length=length, digital_outputs=self.outputs() if self.outputs else 0,
            extension=frameheader.item(TAG_LENS, self.lens) if self.lens is not None else b"")
        self.pushing = True
        try:
            for i, (data, pts, dts, duration) in enumerate(packets):
                if i == 0 and payloads[0] is not None:
                    data = with_extension(data, frameheader.item(TAG_FRAME_HEADER, header))
                out = self.Gst.Buffer.new_wrapped(data)
                out.pts, out.dts, out.duration = pts, dts, duration
                if pad.push(out) not in (self.Gst.FlowReturn.OK, self.Gst.FlowReturn.FLUSHING):
                    break
        finally:
            self.pushing = False


def rtp_payload(packet):
    """The payload of an RTP packet without CSRCs, extension or padding; None when it is none."""
    if len(packet) < 12 or packet[0] >> 6 != 2 or packet[0] & 0x3F:
        return None
    return packet[12:]


def assembled_length(payloads):
    """(bytes a client puts behind the frame header, whether the unit holds an IDR slice) for the
    H.264 payloads (RFC 6184: single NAL units, STAP-A, FU-A) of one access unit."""
    length, idr = 0, False
    for payload in payloads:
        if not payload:
            continue
        kind = payload[0] & 0x1F
        if kind == 24:  # STAP-A: 16-bit sizes
            at = 1
            while at + 2 <= len(payload):
                size = int.from_bytes(payload[at:at + 2], "big")
                if size and at + 2 < len(payload):
                    idr |= payload[at + 2] & 0x1F == 5
                length += 4 + size
                at += 2 + size
        elif kind == 28 and len(payload) >= 2:  # FU-A
            start = payload[1] & 0x80
            idr |= payload[1] & 0x1F == 5
            length += (5 if start else 0) + len(payload) - 2
        else:
            idr |= kind == 5
            length += 4 + len(payload)
    return length, idr


def with_extension(packet, data):
    """The packet with the X bit and a header extension of the maker's profile holding data
    (zero-padded to whole 32-bit words). The packet has no CSRCs and no extension yet."""
    data += bytes(-len(data) % 4)
    head = bytes([packet[0] | 0x10]) + packet[1:12]
    return head + struct.pack(">HH", MAKER_PROFILE, len(data) // 4) + data + packet[12:]


def parse_args():
    ap = argparse.ArgumentParser(description="RTSP test peer (GStreamer RTSP server)")
    ap.add_argument("--port", type=int, default=0, help="0 = a free port (printed in the READY line)")
    ap.add_argument("--address", default=peerlib.LOCALHOST)
    ap.add_argument("--auth", default="none", choices=["none", "basic", "digest", "both"])
    ap.add_argument("--user", default="admin")
    ap.add_argument("--password", default="secret")
    ap.add_argument("--session-timeout", type=int, default=0,
                    help="session timeout in s, sent as 'Session: id;timeout=N' (0 = GStreamer's 60 s); "
                         "a session expires about 5 s after the timeout")
    ap.add_argument("--mcast", action="store_true", help="also offer UDP multicast (239.255.42.x, shared media)")
    ap.add_argument("--shared", action="store_true", help="one pipeline per mount shared by all clients")
    ap.add_argument("--mpeg4-clip", default=default_clip_path(), help="clip for /mpeg4, made if missing")
    ap.add_argument("--solid-camera-pcmu", action="append", default=[], metavar="NAME=RRGGBB",
                    help="a camera of one colour that also sends a tone as PCMU, at /solidpcmu/<NAME>")
    ap.add_argument("--recording-clip", default=default_recording_path(),
                    help="clip for the recording mount /mod.sdp, made if missing")
    ap.add_argument("--prepare-recording", action="store_true",
                    help="make the recording clip before READY instead of on the first request")
    ap.add_argument("--solid-camera", action="append", default=[], metavar="NAME=RRGGBB",
                    help="a camera streaming one solid colour, at /solid/<NAME> and as the server "
                         "channel /Media/Live/Normal?camera=<NAME> (the name percent-encoded)")
    ap.add_argument("--log-requests", action="store_true",
                    help="print 'REQUEST <METHOD> <path>' on stdout for every request a client makes")
    ap.add_argument("--clip", action="append", default=[], metavar="NAME=PATH[:FPS]",
                    help="a raw H.264 file (Annex B; H.265 when named .h265 or .hevc) served looped as it is at /clip/<NAME>, FPS pictures a second")
    ap.add_argument("--camera", action="append", default=[], metavar="NAME=KEY:VALUE,...",
                    help="a named live camera at /camera/<NAME> (keys: video, audio, size, pattern, lens, fps, loss)")
    ap.add_argument("--camera-control", action="append", default=[], metavar="NAME=PATH",
                    help="makes the camera NAME a PTZ camera whose view and outputs follow the file PATH")
    peerlib.add_common_arguments(ap)
    return ap.parse_args()


def main():
    args = parse_args()
    peer = peerlib.Peer(args.lifetime)  # before GStreamer starts any thread

    if (not os.path.exists(args.mpeg4_clip) or not os.path.exists(args.recording_clip)) \
            and shutil.which("ffmpeg") is None:
        peerlib.fail(f"ffmpeg not found (needed to make the /mpeg4 and /mod.sdp clips); {PACKAGE_HINT}")
    try:
        import gi
        gi.require_version("Gst", "1.0")
        gi.require_version("GstRtsp", "1.0")
        gi.require_version("GstRtspServer", "1.0")
        from gi.repository import GLib, Gst, GstRtsp, GstRtspServer
    except (ImportError, ValueError) as e:
        peerlib.fail(f"cannot load GStreamer's RTSP server from Python {sys.executable} ({e}); "
                     f"run this script with /usr/bin/python3 and {PACKAGE_HINT}")

    Gst.init(None)
    cameras = dict(parse_camera(v) for v in args.camera)
    controls = parse_camera_controls(args.camera_control, cameras)
    missing = missing_elements(Gst, (CAMERA_ELEMENTS if cameras else ()) + (PTZ_ELEMENTS if controls else ()))
    if missing:
        named = ", ".join(f"{name} ({element_package(name)})" for name in missing)
        peerlib.fail(f"GStreamer elements missing: {named}; {PACKAGE_HINT}")

    clips = {MPEG4_CLIP: CachedClip(args.mpeg4_clip, MPEG4_ENCODE),
             RECORDING_CLIP: CachedClip(args.recording_clip, RECORDING_ENCODE, timeout=120)}

    if args.prepare_recording and clips[RECORDING_CLIP].ensure() is None:
        peerlib.fail(f"cannot make the recording clip {args.recording_clip}")

    class ClipFactory(GstRtspServer.RTSPMediaFactory):
        """Makes its clip before the first pipeline that reads it."""

        def __init__(self, clip):
            super().__init__()
            self.clip = clip

        def do_create_element(self, url):
            if self.clip.ensure() is None:
                return None  # the server answers the request with an error
            return GstRtspServer.RTSPMediaFactory.do_create_element(self, url)

    server = GstRtspServer.RTSPServer()
    server.set_address(args.address)
    server.set_service(str(args.port))

    protocols = GstRtsp.RTSPLowerTrans.TCP | GstRtsp.RTSPLowerTrans.UDP
    pool = None
    if args.mcast:
        protocols |= GstRtsp.RTSPLowerTrans.UDP_MCAST
        pool = GstRtspServer.RTSPAddressPool()
        pool.add_range(MCAST_FIRST, MCAST_LAST, *MCAST_PORTS, MCAST_TTL)
        # unicast UDP from the same pool: the server sends from 127.0.0.1
        pool.add_range(GstRtspServer.RTSP_ADDRESS_POOL_ANY_IPV4, GstRtspServer.RTSP_ADDRESS_POOL_ANY_IPV4,
                       *UNICAST_PORTS, 0)

    solid = parse_solid_cameras(args.solid_camera)

    class ChannelFactory(GstRtspServer.RTSPMediaFactory):
        """A server's live channel: the query's camera name picks the solid-colour camera."""

        def do_create_element(self, url):
            names = urllib.parse.parse_qs(url.query or "").get("camera", [])
            if not names or names[0] not in solid:
                peerlib.log(f"no solid camera named {names[:1]}")
                return None  # the server answers the request with an error
            return Gst.parse_launch_full(solid_launch(solid[names[0]]), None, Gst.ParseFlags.PLACE_IN_BIN)

    class LoopedClipFactory(GstRtspServer.RTSPMediaFactory):
        """A looped raw H.264 clip (clip_launch): its pictures get their decoding time as
        presentation time, so the stream is paced and its RTP times advance."""

        def __init__(self, path, fps):
            super().__init__()
            self.launch = clip_launch(path, fps)

        def do_create_element(self, url):
            bin_ = Gst.parse_launch_full(self.launch, None, Gst.ParseFlags.PLACE_IN_BIN)
            bin_.get_by_name("clipparse").get_static_pad("src").add_probe(
                Gst.PadProbeType.BUFFER, LoopedClipFactory.stamp)
            return bin_

        @staticmethod
        def stamp(_pad, info):
            buffer = info.get_buffer()
            buffer.pts = buffer.dts
            return Gst.PadProbeReturn.OK

    class CameraFactory(GstRtspServer.RTSPMediaFactory):
        """A named camera; with a lens or a control file, its payloader's packets go through a
        FrameStamper. A PTZ camera's view follows its control file (read by poll())."""

        def __init__(self, name, settings, control=None):
            super().__init__()
            self.name = name
            self.launch = camera_launch(name, settings, ptz=control is not None)
            self.lens = lens_record(settings) if settings["lens"] else None
            self.control = control
            self.scene = tuple(n * ptzview.SCENE_SCALE for n in settings["size"])
            self.state = ptzview.initial_state()
            self.stamp = None       # the control file's last change time seen
            self.pending = None     # a crop for the next picture: (left, top, right, bottom)

        def do_create_element(self, url):
            bin_ = Gst.parse_launch_full(self.launch, None, Gst.ParseFlags.PLACE_IN_BIN)
            if self.lens is not None or self.control is not None:
                outputs = (lambda: self.state["outputs"]) if self.control is not None else None
                FrameStamper(self.lens, Gst, outputs).attach(bin_.get_by_name("pay0").get_static_pad("src"))
            if self.control is not None:
                view = bin_.get_by_name("view")
                self.apply(view, self.crop_of(self.state))
                # The four sides change together, between two pictures, in the streaming thread.
                view.get_static_pad("sink").add_probe(Gst.PadProbeType.BUFFER, self.before_picture)
            return bin_

        def crop_of(self, state):
            left, top, width, height = ptzview.crop(state, *self.scene)
            return left, top, self.scene[0] - left - width, self.scene[1] - top - height

        @staticmethod
        def apply(view, crop):
            for side, value in zip(("left", "top", "right", "bottom"), crop):
                view.set_property(side, value)

        def before_picture(self, pad, _info):
            crop, self.pending = self.pending, None
            if crop is not None:
                self.apply(pad.get_parent_element(), crop)
            return Gst.PadProbeReturn.OK

        def poll(self):
            """Reads the control file when it changed; always True (a GLib timeout)."""
            try:
                stamp = os.stat(self.control).st_mtime_ns
            except OSError:
                return True
            if stamp == self.stamp:
                return True
            self.stamp = stamp
            state = ptzview.read(self.control)
            if state is None or state == self.state:
                return True
            self.state = state
            crop = self.crop_of(state)
            self.pending = crop
            left, top, right, bottom = crop
            peerlib.say(f"VIEW {self.name} left={left} top={top} width={self.scene[0] - left - right} "
                        f"height={self.scene[1] - top - bottom} outputs={state['outputs']}")
            return True

    all_mounts = dict(MOUNTS)
    for name, rgb in solid.items():
        all_mounts[f"/solid/{urllib.parse.quote(name, safe='')}"] = solid_launch(rgb)
    for name, rgb in parse_solid_cameras(args.solid_camera_pcmu).items():
        all_mounts[f"/solidpcmu/{urllib.parse.quote(name, safe='')}"] = solid_pcmu_launch(rgb)
    clip_mounts = {f"/clip/{urllib.parse.quote(name, safe='')}": LoopedClipFactory(path, fps)
                   for name, (path, fps) in parse_clips(args.clip).items()}
    controlled = []
    for name, settings in cameras.items():
        factory = CameraFactory(name, settings, controls.get(name))
        if name in controls:
            controlled.append(factory)
        # One pipeline per camera for every client (a grid tile and a full-screen view of the
        # same camera), as a camera has one encoder per stream.
        factory.set_shared(True)
        clip_mounts[f"/camera/{urllib.parse.quote(name, safe='')}"] = factory

    mounts = server.get_mount_points()
    if solid:
        channels = ChannelFactory()
        channels.set_protocols(GstRtsp.RTSPLowerTrans.TCP | GstRtsp.RTSPLowerTrans.UDP)
        if args.auth != "none":
            perms = GstRtspServer.RTSPPermissions()
            perms.add_permission_for_role("user", GstRtspServer.RTSP_PERM_MEDIA_FACTORY_ACCESS, True)
            perms.add_permission_for_role("user", GstRtspServer.RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, True)
            channels.set_permissions(perms)
        mounts.add_factory("/Media/Live/Normal", channels)
    for path, launch in [*all_mounts.items(), *((p, None) for p in clip_mounts)]:
        if launch is None:
            f = clip_mounts[path]
            shared = f.is_shared()
        else:
            placeholder = next((p for p in clips if p in launch), None)
            f = ClipFactory(clips[placeholder]) if placeholder else GstRtspServer.RTSPMediaFactory()
            for p, c in clips.items():
                launch = launch.replace(p, c.path)
            f.set_launch(launch)
            shared = False
        f.set_shared(shared or args.shared or args.mcast)
        f.set_protocols(protocols)
        if pool is not None:
            f.set_address_pool(pool)
        if args.auth != "none":
            # only the role "user" (which the credentials below carry) may open the mounts
            perms = GstRtspServer.RTSPPermissions()
            perms.add_permission_for_role("user", GstRtspServer.RTSP_PERM_MEDIA_FACTORY_ACCESS, True)
            perms.add_permission_for_role("user", GstRtspServer.RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, True)
            f.set_permissions(perms)
        mounts.add_factory(path, f)

    if args.auth != "none":
        server.set_auth(make_auth(args, GstRtsp, GstRtspServer))

    def on_client(_server, client):
        if args.session_timeout > 0:
            client.connect("new-session", lambda _c, session: session.set_timeout(args.session_timeout))
        if args.log_requests:
            for method in REQUEST_SIGNALS:
                client.connect(f"{method.lower().replace('_', '-')}-request",
                               lambda _c, ctx, m=method: log_request(m, ctx))
        for method in ("DESCRIBE", "PLAY", "PAUSE"):
            client.connect(f"{method.lower()}-request",
                           lambda _c, ctx, m=method: log_recording_request(m, ctx, GstRtsp))
    server.connect("client-connected", on_client)

    loop = GLib.MainLoop()
    # idle_add: the stop may come before loop.run(), and a plain quit() then would be lost
    peer.set_on_stop(lambda: GLib.idle_add(loop.quit))
    if server.attach(None) == 0:
        peerlib.fail(f"cannot listen on {args.address}:{args.port}", code=1)
    # drop timed-out sessions, so that an expired session id really gets 454
    GLib.timeout_add_seconds(2, lambda: (server.get_session_pool().cleanup(), True)[1])
    for factory in controlled:
        factory.poll()
        GLib.timeout_add(100, factory.poll)
    peer.ready(server.get_bound_port())
    loop.run()
    peerlib.log(f"exiting ({peer.reason})")


def missing_elements(Gst, extra=()):
    """The elements the mounts (and `extra`) use that this GStreamer does not have, so that a
    missing plugin stops the peer at start-up with its name instead of failing a DESCRIBE later.
    In a launch string the element names are the bare words: properties hold '=', caps '/'."""
    names = set(extra)
    for launch in MOUNTS.values():
        for token in re.split(r"[\s()!]+", launch.replace(MPEG4_CLIP, "").replace(RECORDING_CLIP, "")):
            # pad references ("d.video_0") name no element
            if token and not any(c in token for c in "=/,\"."):
                names.add(token)
    return sorted(n for n in names if Gst.ElementFactory.find(n) is None)


def make_auth(args, GstRtsp, GstRtspServer):
    auth = GstRtspServer.RTSPAuth()
    token = GstRtspServer.RTSPToken()
    # token.writable_structure().set_value() would edit a copy from Python (every request
    # then gets 401); set_string edits the token itself.
    token.set_string(GstRtspServer.RTSP_TOKEN_MEDIA_FACTORY_ROLE, "user")
    if args.auth in ("basic", "both"):
        auth.add_basic(GstRtspServer.RTSPAuth.make_basic(args.user, args.password), token)
    if args.auth in ("digest", "both"):
        auth.add_digest(args.user, args.password, token)
    if args.auth == "basic":
        auth.set_supported_methods(GstRtsp.RTSPAuthMethod.BASIC)
    elif args.auth == "digest":
        auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
    else:
        # BASIC|DIGEST is a bit mask in C, but PyGObject rejects it as an enum value
        # ("invalid enum value: 3"), so the C function is called directly.
        import ctypes
        lib = ctypes.CDLL("libgstrtspserver-1.0.so.0")
        get_pointer = ctypes.pythonapi.PyCapsule_GetPointer
        get_pointer.restype, get_pointer.argtypes = ctypes.c_void_p, [ctypes.py_object, ctypes.c_char_p]
        lib.gst_rtsp_auth_set_supported_methods.argtypes = [ctypes.c_void_p, ctypes.c_int]
        lib.gst_rtsp_auth_set_supported_methods(
            get_pointer(auth.__gpointer__, None),
            int(GstRtsp.RTSPAuthMethod.BASIC) | int(GstRtsp.RTSPAuthMethod.DIGEST))
    return auth


if __name__ == "__main__":
    main()
