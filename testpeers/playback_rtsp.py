#!/usr/bin/python3
"""Scripted playback RTSP peer: a small RTSP 1.0 server in plain Python (no GStreamer) that plays
the recording clip of rtsp_server.py at any speed a recorder offers, 1X to 64X.

  python3 playback_rtsp.py [--clip PATH] [--camera-frame-time] [--rate 1]
                           [--location-clip LOCATION=PATH]... [--live-clip NAME=PATH]... [--lifetime 120]

Prints "READY <port>" once it listens on 127.0.0.1 (a free port); stops on SIGTERM and with its
parent (see peerlib). Needs ffmpeg the first time, to make the clip and its H.264 elementary
stream (kept in the system temp dir for later runs).

The dialogue: OPTIONS, DESCRIBE (H.264 payload 96 with the clip's parameter sets on trackID=0),
SETUP (RTP over the RTSP connection, interleaved 0-1), PLAY, PAUSE, TEARDOWN, GET_PARAMETER and
SET_PARAMETER; the client's interleaved frames (receiver reports) are skipped. Every request
prints one line:

  REQUEST <METHOD> <url> Range: <value or -> Scale: <value or -> Speed: <value or ->

PLAY starts (or resumes) the clip's access units at the rate its "Speed" header asks (or its
"Scale" header, or the rate the previous PLAY set, --rate at first): all frames at rate x 25 fps up to
8X; above 8X key frames only, one per second of clip, at `rate` key frames a second, as a
recorder does. "Range: npt=S-" starts S seconds into the clip. PAUSE stops the pacing. The clip
plays in a loop. Each second of pacing prints "PACED <frames in total>", and the pacing, once
stopped by a PAUSE, prints "PAUSED <frames in total>" (every frame sent before it counted).

For the video server's path "/Media/Database/Normal..." each RTP packet carries a header
extension (profile 0x7070) holding one element: tag 'a' (0x61), length 12, the recording time as
32-bit big-endian seconds since 1970 (the device's wall clock read as UTC: the query's STIME plus
the clip position), four zero bytes, then 48 and 0 as 16-bit big-endian numbers (no quarter-hour
or hour correction).

A recorder keeps one recording per location and streams its channels live as well. With
--location-clip LOCATION=PATH a query whose LOCATION names that location plays PATH instead of
the recording clip (other locations still play --clip). With --live-clip NAME=PATH the server's
live path "/Media/Live/Normal?camera=NAME" plays PATH from its start at 1X, looped, without the
time extension; a live camera that no --live-clip names is answered 404 then. PATH is any video
file with H.264 (ffmpeg makes its elementary stream beside it on the first run), best with a key
frame every 25 pictures, so that the speeds above 8X send one picture a second.

With --camera-frame-time, for a camera's path ".../mod.sdp?stime=..." the first packet of each picture carries the camera's
frame time instead, as a recorder does: an extension (profile 0x7070) holding item 1, the media
frame header of the picture (maker_rtsp_camera.py's layout: "h264", local seconds = the query's
stime plus the clip position, milliseconds of the position), and only parameter sets and slices
go out (no SEI), so that the header's length matches the frame a client assembles. Each whole
second of clip sent prints "FRAMETIME <seconds>": the recording time the picture carries, which
is the clip's burnt-in running time offset by stime. Standard library only (besides ffmpeg).
"""

import argparse
import base64
import calendar
import os
import re
import socket
import sys
import threading
import time
import urllib.parse

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peerlib  # noqa: E402
from rtsp_server import RECORDING_ENCODE, CachedClip, default_recording_path  # noqa: E402
from maker_rtsp_camera import TAG_HEADER, assembled_payload_length, extension_block  # noqa: E402
import frameheader  # noqa: E402

FPS = 25
MTU_PAYLOAD = 1400
KEY_FRAMES_ONLY_ABOVE = 8
EXTENSION_PROFILE = 0x7070
MAX_REQUEST_BYTES = 64 * 1024


def elementary_stream(clip_path):
    """The clip's H.264 as an Annex B file beside it, made with ffmpeg when missing."""
    stream = clip_path + ".h264"
    if os.path.exists(stream):
        return stream
    tmp = f"{stream}.{os.getpid()}.part"
    try:
        peerlib.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", clip_path, "-map", "0:v:0", "-c:v", "copy",
                     "-bsf:v", "h264_mp4toannexb", "-f", "h264", tmp], timeout=60)
        os.replace(tmp, stream)
    finally:
        if os.path.exists(tmp):
            os.unlink(tmp)
    return stream


def split_nal_units(data):
    """The NAL units of an Annex B byte string, without their start codes."""
    starts = [m.start() for m in re.finditer(b"\x00\x00\x01", data)]
    units = []
    for i, start in enumerate(starts):
        end = starts[i + 1] if i + 1 < len(starts) else len(data)
        unit = data[start + 3:end]
        while unit.endswith(b"\x00") and i + 1 < len(starts):
            unit = unit[:-1]  # the zero of the next four-byte start code
        if unit:
            units.append(unit)
    return units


class AccessUnit:
    def __init__(self, units, key):
        self.units = units
        self.key = key


def access_units(path):
    """The clip's pictures, each with the parameter sets and SEI that come before it. A picture
    may be cut into several slices; a slice whose first macroblock is 0 (ue(v) 0: a leading one
    bit) starts the next picture."""
    with open(path, "rb") as f:
        units = split_nal_units(f.read())
    pictures, current, pending = [], None, []
    sps = pps = None
    for unit in units:
        kind = unit[0] & 0x1F
        if kind == 7 and sps is None:
            sps = unit
        if kind == 8 and pps is None:
            pps = unit
        if kind in (1, 5) and len(unit) > 1:
            if unit[1] & 0x80 or current is None:
                current = AccessUnit(pending + [unit], kind == 5)
                pictures.append(current)
            else:
                current.units.extend(pending + [unit])
            pending = []
        else:
            pending.append(unit)
    if not pictures or sps is None or pps is None:
        peerlib.fail(f"{path}: no H.264 pictures with parameter sets")
    return pictures, sps, pps


def recording_start(query):
    """STIME (or stime) of the query as seconds since 1970, read as UTC; 0 without one."""
    values = {k.lower(): v for k, v in urllib.parse.parse_qsl(query or "", keep_blank_values=True)}
    m = re.fullmatch(r"(\d{4})(\d{2})(\d{2})_(\d{2})(\d{2})(\d{2})", values.get("stime", ""))
    if not m:
        return 0
    y, mo, d, h, mi, s = (int(x) for x in m.groups())
    try:
        return calendar.timegm((y, mo, d, h, mi, s, 0, 0, 0))
    except (ValueError, OverflowError):
        return 0


def time_extension(seconds):
    """The RTP header extension carrying the recording time element."""
    element = bytes([0x61, 12]) + (seconds & 0xFFFFFFFF).to_bytes(4, "big") + bytes(4) + (48).to_bytes(2, "big") \
        + (0).to_bytes(2, "big")
    element += bytes(-len(element) % 4)
    return EXTENSION_PROFILE.to_bytes(2, "big") + (len(element) // 4).to_bytes(2, "big") + element


class Session(threading.Thread):
    """One client connection: its requests and, while playing, the pacing of its pictures."""

    def __init__(self, sock, media, camera_frame_time=False, rate=1.0, library=None):
        super().__init__(daemon=True)
        self.sock = sock
        self.media = media
        self.library = library or Library(media)
        self.camera_frame_time = camera_frame_time
        self.write_lock = threading.Lock()
        self.state_lock = threading.Condition()
        self.playing = False
        self.closed = False
        self.rate = rate
        self.position = 0          # index of the next picture
        self.sequence = 1
        self.server_path = False
        self.camera_path = False
        self.start_seconds = 0
        self.session_id = f"{id(self) & 0xFFFFFFF:08X}"
        self.pacer = threading.Thread(target=self.pace, daemon=True)

    # --- requests ----------------------------------------------------------------------------

    def run(self):
        self.pacer.start()
        buffer = b""
        try:
            while True:
                while True:
                    # The client's interleaved frames (its receiver reports) are read and dropped.
                    buffer = buffer.lstrip(b"\r\n")
                    if buffer.startswith(b"$"):
                        if len(buffer) >= 4 and len(buffer) >= 4 + int.from_bytes(buffer[2:4], "big"):
                            buffer = buffer[4 + int.from_bytes(buffer[2:4], "big"):]
                            continue
                    elif b"\r\n\r\n" in buffer:
                        break
                    chunk = self.sock.recv(4096)
                    if not chunk:
                        return
                    buffer += chunk
                    if len(buffer) > MAX_REQUEST_BYTES:
                        return
                head, buffer = buffer.split(b"\r\n\r\n", 1)
                lines = head.decode("latin-1").split("\r\n")
                while lines and not lines[0]:
                    lines.pop(0)  # stray line ends between requests
                if not lines:
                    continue
                headers = {}
                for line in lines[1:]:
                    name, _, value = line.partition(":")
                    headers[name.strip().lower()] = value.strip()
                length = int(headers.get("content-length", "0") or 0)
                while len(buffer) < length:
                    chunk = self.sock.recv(4096)
                    if not chunk:
                        return
                    buffer += chunk
                buffer = buffer[length:]
                if not self.answer(lines[0], headers):
                    return
        except OSError:
            return
        finally:
            with self.state_lock:
                self.closed = True
                self.state_lock.notify_all()
            try:
                self.sock.close()
            except OSError:
                pass

    def answer(self, request_line, headers):
        parts = request_line.split(" ")
        if len(parts) != 3:
            return False
        method, url, _version = parts
        peerlib.say(f"REQUEST {method} {url} Range: {headers.get('range', '-')} Scale: {headers.get('scale', '-')} "
                    f"Speed: {headers.get('speed', '-')}")
        cseq = headers.get("cseq", "0")
        extra = []
        body = b""
        if method == "OPTIONS":
            extra.append("Public: OPTIONS, DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN, GET_PARAMETER, SET_PARAMETER")
        elif method == "DESCRIBE":
            parsed = urllib.parse.urlsplit(url)
            self.server_path = parsed.path.startswith("/Media/Database/Normal")
            media = self.library.media_for(parsed.path, parsed.query)
            if media is None:
                self.reply(cseq, 404, [])
                return True
            with self.state_lock:
                if media is not self.media:
                    self.media = media
                    self.position = 0
            self.camera_path = self.camera_frame_time and parsed.path.endswith("mod.sdp")
            self.start_seconds = recording_start(parsed.query)
            body = self.sdp().encode()
            extra += ["Content-Type: application/sdp", f"Content-Base: {url}/"]
        elif method == "SETUP":
            extra += ["Transport: RTP/AVP/TCP;unicast;interleaved=0-1", f"Session: {self.session_id};timeout=60"]
        elif method == "PLAY":
            self.play(headers)
            extra += [f"Session: {self.session_id}", f"Range: npt={self.position / FPS:.3f}-",
                      f"Scale: {self.rate:g}", f"Speed: {self.rate:g}"]
        elif method == "PAUSE":
            with self.state_lock:
                self.playing = False
            extra.append(f"Session: {self.session_id}")
        elif method == "TEARDOWN":
            self.reply(cseq, 200, [f"Session: {self.session_id}"])
            return False
        elif method in ("GET_PARAMETER", "SET_PARAMETER"):
            extra.append(f"Session: {self.session_id}")
        else:
            self.reply(cseq, 501, [])
            return True
        self.reply(cseq, 200, extra, body)
        return True

    def reply(self, cseq, status, headers, body=b""):
        reason = {200: "OK", 404: "Not Found", 501: "Not Implemented"}.get(status, "Error")
        text = f"RTSP/1.0 {status} {reason}\r\nCSeq: {cseq}\r\nServer: playback_rtsp\r\n"
        text += "".join(h + "\r\n" for h in headers)
        if body:
            text += f"Content-Length: {len(body)}\r\n"
        with self.write_lock:
            self.sock.sendall(text.encode() + b"\r\n" + body)

    def sdp(self):
        sps, pps = self.media.sps, self.media.pps
        sprop = base64.b64encode(sps).decode() + "," + base64.b64encode(pps).decode()
        return ("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Playback\r\nt=0 0\r\na=control:*\r\na=range:npt=0-\r\n"
                "m=video 0 RTP/AVP 96\r\nc=IN IP4 0.0.0.0\r\na=rtpmap:96 H264/90000\r\n"
                f"a=fmtp:96 packetization-mode=1;profile-level-id={sps[1:4].hex()};sprop-parameter-sets={sprop}\r\n"
                "a=control:trackID=0\r\n")

    def play(self, headers):
        rate = self.rate
        for name in ("speed", "scale"):
            if name in headers:
                try:
                    value = float(headers[name])
                    if value > 0:
                        rate = value
                        break
                except ValueError:
                    pass
        m = re.match(r"npt=([\d.]+)-", headers.get("range", ""))
        with self.state_lock:
            self.rate = rate
            if m:
                self.position = int(float(m.group(1)) * FPS) % len(self.media.pictures)
            self.playing = True
            self.state_lock.notify_all()

    # --- pacing ------------------------------------------------------------------------------

    def pace(self):
        sent = 0
        next_due = time.monotonic()
        next_report = next_due + 1.0
        while True:
            with self.state_lock:
                if not self.playing and not self.closed:
                    peerlib.say(f"PAUSED {sent}")
                while not self.playing and not self.closed:
                    self.state_lock.wait()
                    next_due = time.monotonic()
                if self.closed:
                    return
                pictures = self.media.pictures  # DESCRIBE may have chosen another clip
                rate = self.rate
                key_only = rate > KEY_FRAMES_ONLY_ABOVE
                index = self.position
                if key_only:
                    while not pictures[index].key:
                        index = (index + 1) % len(pictures)
                    interval = 1.0 / rate        # one key frame per second of clip
                    self.position = (index + FPS) % len(pictures)
                else:
                    interval = 1.0 / (FPS * rate)
                    self.position = (index + 1) % len(pictures)
            delay = next_due - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            next_due += interval
            try:
                self.send_picture(pictures[index], index)
            except OSError:
                return
            sent += 1
            if time.monotonic() >= next_report:
                peerlib.say(f"PACED {sent}")
                next_report += 1.0

    def send_picture(self, picture, index):
        timestamp = (index * 90000 // FPS) & 0xFFFFFFFF
        extension = time_extension(self.start_seconds + index // FPS) if self.server_path else b""
        units = picture.units
        first_extension = b""
        if self.camera_path and self.start_seconds > 0:
            units = [u for u in units if u[0] & 0x1F in (1, 5, 7, 8)]
            first_extension = self.frame_time_extension(picture, index)
            if index % FPS == 0:
                peerlib.say(f"FRAMETIME {self.start_seconds + index // FPS}")
        packets = []
        for n, unit in enumerate(units):
            last_unit = n == len(units) - 1
            if len(unit) <= MTU_PAYLOAD:
                packets.append((unit, last_unit))
                continue
            # FU-A (RFC 6184 5.8): each fragment, its two FU bytes included, fits the payload
            # size, so a unit too large for one packet always makes two fragments or more: a
            # fragment that both starts and ends its unit is forbidden.
            header, payload = unit[0], unit[1:]
            step = MTU_PAYLOAD - 2
            chunks = [payload[i:i + step] for i in range(0, len(payload), step)]
            for i, chunk in enumerate(chunks):
                fu_indicator = (header & 0xE0) | 28
                fu_header = (header & 0x1F) | (0x80 if i == 0 else 0) | (0x40 if i == len(chunks) - 1 else 0)
                packets.append((bytes([fu_indicator, fu_header]) + chunk, last_unit and i == len(chunks) - 1))
        data = bytearray()
        for n, (payload, marker) in enumerate(packets):
            block = first_extension if n == 0 and first_extension else extension
            first = 0x80 | (0x10 if block else 0)
            rtp = bytes([first, (0x80 if marker else 0) | 96]) + self.sequence.to_bytes(2, "big") \
                + timestamp.to_bytes(4, "big") + (0x1234ABCD).to_bytes(4, "big") + block + payload
            self.sequence = (self.sequence + 1) & 0xFFFF
            data += b"$\x00" + len(rtp).to_bytes(2, "big") + rtp
        with self.write_lock:
            self.sock.sendall(data)


    def frame_time_extension(self, picture, index):
        """The camera's frame header of `picture` (clip index `index`) as extension item 1."""
        header = frameheader.build_header(
            media_type=0x8, frame_type=0 if picture.key else 1, seconds=self.start_seconds + index // FPS,
            milliseconds=(index % FPS) * (1000 // FPS),
            payload_length=assembled_payload_length(picture.units, self.media.sps, self.media.pps))
        return extension_block(EXTENSION_PROFILE, frameheader.item(TAG_HEADER, header))


class Media:
    def __init__(self, pictures, sps, pps):
        self.pictures, self.sps, self.pps = pictures, sps, pps


class Library:
    """The clips of the recording locations and of the live channels, by name, and the default
    recording clip. Without live clips every path plays the default clip."""

    def __init__(self, default=None, locations=None, live=None):
        self.default = default
        self.locations = locations or {}
        self.live = live or {}

    def media_for(self, path, query):
        """The clip a DESCRIBE of path?query plays, or None for a live camera not served."""
        values = {k.lower(): v for k, v in urllib.parse.parse_qsl(query or "", keep_blank_values=True)}
        if path.startswith("/Media/Database/Normal"):
            return self.locations.get(values.get("location"), self.default)
        if path.startswith("/Media/Live/Normal") and self.live:
            return self.live.get(values.get("camera"))
        return self.default


def named_clips(values, option):
    """NAME=PATH arguments as name -> Media (the split is at the last "=", so names may hold one)."""
    clips, loaded = {}, {}
    for value in values:
        name, sep, path = value.rpartition("=")
        if not sep or not name or not path:
            peerlib.fail(f"{option} wants NAME=PATH, not {value!r}")
        if path not in loaded:
            if not os.path.exists(path):
                peerlib.fail(f"{option}: no clip at {path}")
            try:
                loaded[path] = Media(*access_units(elementary_stream(path)))
            except (OSError, RuntimeError) as e:
                peerlib.fail(f"{option}: cannot read the pictures of {path}: {e}")
        clips[name] = loaded[path]
    return clips


def main():
    ap = argparse.ArgumentParser(description="scripted playback RTSP peer")
    ap.add_argument("--clip", default=default_recording_path(), help="the recording clip, made if missing")
    ap.add_argument("--camera-frame-time", action="store_true",
                    help="a camera recording's pictures carry their frame time (stime plus the clip position)")
    ap.add_argument("--rate", type=float, default=1.0,
                    help="the pacing rate before any PLAY asks for one (for clients that send no Speed)")
    ap.add_argument("--location-clip", action="append", default=[], metavar="LOCATION=PATH",
                    help="the recording of that location (the query's LOCATION) is this clip")
    ap.add_argument("--live-clip", action="append", default=[], metavar="NAME=PATH",
                    help="the live channel /Media/Live/Normal?camera=NAME plays this clip at 1X")
    peerlib.add_common_arguments(ap)
    args = ap.parse_args()
    peer = peerlib.Peer(args.lifetime)
    clip = CachedClip(args.clip, RECORDING_ENCODE, timeout=120).ensure()
    if clip is None:
        peerlib.fail(f"cannot make the recording clip {args.clip} (is ffmpeg installed?)")
    try:
        media = Media(*access_units(elementary_stream(clip)))
    except (OSError, RuntimeError) as e:
        peerlib.fail(f"cannot read the clip's pictures: {e}")
    library = Library(media, named_clips(args.location_clip, "--location-clip"),
                      named_clips(args.live_clip, "--live-clip"))

    listener = peerlib.bind_tcp(0)
    listener.settimeout(0.2)
    peer.ready(listener.getsockname()[1])
    while not peer.stopping:
        try:
            sock, _ = listener.accept()
        except socket.timeout:
            continue
        except OSError:
            break
        sock.settimeout(None)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        Session(sock, media, args.camera_frame_time, args.rate if args.rate > 0 else 1.0, library).start()
    listener.close()


if __name__ == "__main__":
    main()
