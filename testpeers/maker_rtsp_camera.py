#!/usr/bin/python3
"""Fixture camera: a small RTSP 1.0 server whose H.264 stream carries the maker's RTP header
extension, as the cameras of the RTSP-with-extensions generation send it. No public server sends
this extension, so the end-to-end tests of the container parser need this peer.

  python3 maker_rtsp_camera.py [--path /live] [--seconds 1700000000] [--profile 0x7070]
       [--fragment-extension | --no-extension] [--all-windows] [--max-payload 1400]
       [--lifetime 60]

Prints "READY <port>" once it listens on 127.0.0.1 (a free port); stops on SIGTERM, when its
parent dies, or after --lifetime seconds (see peerlib). Needs ffmpeg with libx264.

Media: at start-up ffmpeg encodes a 100-frame 320x240 test clip (25 fps, an IDR every 25 frames,
no B-frames, one slice per picture) into a temporary folder. It is split into NAL units and
grouped into access units; the stream loops over them. SEI and access-unit delimiters are left
out, so the device sends parameter sets and slices only.

The dialogue: OPTIONS, DESCRIBE (one H.264 track, payload 96, with the clip's own
sprop-parameter-sets; 404 for another path than --path), SETUP of trackID=0 over TCP
(interleaved, the pair the client asks for or 0-1; UDP is refused with 461), PLAY (starts or
resumes the stream), PAUSE (holds it), GET_PARAMETER and SET_PARAMETER (200), TEARDOWN (ends it).
Interleaved frames from the client (receiver reports) are read and ignored.

RTP (RFC 6184), 25 access units a second, one 90 kHz timestamp per access unit: a NAL unit up to
--max-payload bytes goes as a single NAL unit packet, a larger one as FU-A fragments; the marker
bit is on the last packet of the access unit.

The extension (unless --no-extension): the first packet of every access unit has the X bit and an
extension of profile --profile (0x7070; the maker also uses 0x3897, 0x8080, 0x5282 and 0xFFD8;
any other, like 0x1234, is a foreign extension a client has to step over). Its data, zero-padded
to whole 32-bit words, is a list of BER items (tag, length, value):
  tag 1  the media frame header of the access unit (frameheader.build_header): "h264", frame
         type 0 for an IDR access unit and 1 otherwise, local seconds = --seconds + index / 25,
         milliseconds = (index % 25) * 40, digital inputs = inputs_for(index), motion windows =
         windows_for(index, --all-windows); its total length covers the frame as a client
         assembles it: the header, then each NAL unit behind a 4-byte start code, with SPS and
         PPS in front of the picture of an IDR access unit;
  tag 2  the application text "text-<index / 50>".
With --fragment-extension the same item list is cut in three and carried by items 100 (first
piece), 101 and 102 (last piece), spread over the access unit's first packets: one piece each
when it has three packets or more, 100 then 101+102 with two, all three in the one packet of a
single-packet access unit. Every other packet has no extension.

Stdout, one line each, flushed (the index counts the access units of one connection from 0):
  "REQUEST <METHOD> <path>"                                       every request read
  "AU <index> <seconds> <milliseconds> <inputs> <text> <frame type> <window 0 triggered>"
                                                                  every access unit sent
"""

import argparse
import base64
import os
import select
import socket
import struct
import sys
import tempfile
import threading
import time
import urllib.parse

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import frameheader  # noqa: E402
import peerlib  # noqa: E402

VIDEO_PT = 96
CLOCK = 90000
FPS = 25
CLIP_FRAMES = 100
TEXT_EVERY = 50
SSRC = 0x4D414B52
SEND_TIMEOUT = 5.0
MAKER_PROFILES = (0x7070, 0x3897, 0x8080, 0x5282, 0xFFD8)

NAL_SLICE, NAL_IDR, NAL_SEI, NAL_SPS, NAL_PPS, NAL_AUD = 1, 5, 6, 7, 8, 9
FU_A = 28
TAG_HEADER, TAG_TEXT = 1, 2
TAG_FRAGMENT_START, TAG_FRAGMENT_MIDDLE, TAG_FRAGMENT_END = 100, 101, 102

REASONS = {200: "OK", 400: "Bad Request", 404: "Not Found", 454: "Session Not Found",
           455: "Method Not Valid in This State", 461: "Unsupported Transport", 501: "Not Implemented"}

_print_lock = threading.Lock()


def say(line):
    with _print_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


# ---- What the device reports per access unit (the tests compute the same) -------------------

def seconds_for(base, index):
    return base + index // FPS


def milliseconds_for(index):
    return (index % FPS) * (1000 // FPS)


def inputs_for(index):
    """Eight digital inputs: all bit positions change over the frames, inputs 4-7 included."""
    return (index * 37) & 0xFF


def windows_for(index, all_windows=False):
    """Window 0 present, triggered every 10th frame, its level and first coordinate following the
    index; window 1 present and quiet; window 2 absent, or with all_windows present and triggered
    every 3rd frame."""
    return [(True, index % 10 == 0, index % 128, (index % 1024, 20, 300, 200)),
            (True, False, 5, (0, 0, 319, 239)),
            (True, index % 3 == 0, 100, (160, 120, 1023, 1023)) if all_windows else None]


def text_for(index):
    return f"text-{index // TEXT_EVERY}"


# ---- The clip -------------------------------------------------------------------------------

def split_annex_b(data):
    """NAL units of an Annex B byte stream (start codes and trailing zero bytes removed)."""
    starts = []
    at = data.find(b"\x00\x00\x01")
    while at >= 0:
        starts.append(at + 3)
        at = data.find(b"\x00\x00\x01", at + 3)
    nals = []
    for i, start in enumerate(starts):
        end = starts[i + 1] - 3 if i + 1 < len(starts) else len(data)
        nal = data[start:end].rstrip(b"\x00")
        if nal:
            nals.append(nal)
    return nals


def access_units(nals):
    """Groups NAL units into access units: the parameter sets before a slice join its unit (one
    slice per picture). SEI and delimiters are left out."""
    units, pending = [], []
    for nal in nals:
        kind = nal[0] & 0x1F
        if kind in (NAL_SEI, NAL_AUD):
            continue
        pending.append(nal)
        if kind in (NAL_SLICE, NAL_IDR):
            units.append(pending)
            pending = []
    return units


def make_clip(folder):
    path = os.path.join(folder, "clip.264")
    peerlib.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                 "-f", "lavfi", "-i", f"testsrc=size=320x240:rate={FPS}", "-frames:v", str(CLIP_FRAMES),
                 "-c:v", "libx264", "-g", str(FPS), "-bf", "0", "-pix_fmt", "yuv420p",
                 "-x264-params", "slices=1:scenecut=0", "-f", "h264", path], timeout=120)
    with open(path, "rb") as f:
        data = f.read()
    units = access_units(split_annex_b(data))
    sps = next((n for u in units for n in u if n[0] & 0x1F == NAL_SPS), None)
    pps = next((n for u in units for n in u if n[0] & 0x1F == NAL_PPS), None)
    if not units or sps is None or pps is None or units[0][-1][0] & 0x1F != NAL_IDR:
        raise RuntimeError("the encoded clip does not start with SPS, PPS and an IDR picture")
    return units, sps, pps


def is_idr(unit):
    return unit[-1][0] & 0x1F == NAL_IDR


def assembled_payload_length(unit, sps, pps):
    """Bytes a client puts behind the frame header: every slice behind a 4-byte start code, and for
    an IDR access unit the SPS and PPS (each behind one) in front of the picture."""
    slices = [n for n in unit if n[0] & 0x1F in (NAL_SLICE, NAL_IDR)]
    length = sum(4 + len(n) for n in slices)
    if is_idr(unit):
        length += 4 + len(sps) + 4 + len(pps)
    return length


# ---- RTP ------------------------------------------------------------------------------------

def packetize(unit, max_payload):
    """RTP payloads of one access unit: single NAL unit packets and FU-A fragments."""
    payloads = []
    for nal in unit:
        if len(nal) <= max_payload:
            payloads.append(nal)
            continue
        indicator = (nal[0] & 0xE0) | FU_A
        kind = nal[0] & 0x1F
        body = nal[1:]
        step = max_payload - 2
        for at in range(0, len(body), step):
            fu_header = kind | (0x80 if at == 0 else 0) | (0x40 if at + step >= len(body) else 0)
            payloads.append(bytes([indicator, fu_header]) + body[at:at + step])
    return payloads


def extension_block(profile, data):
    data = bytes(data) + bytes(-len(data) % 4)
    return struct.pack("!HH", profile, len(data) // 4) + data


def rtp_packet(sequence, timestamp, payload, marker, extension=b""):
    first = 0x80 | (0x10 if extension else 0)
    return (struct.pack("!BBHII", first, (0x80 if marker else 0) | VIDEO_PT, sequence & 0xFFFF,
                        timestamp & 0xFFFFFFFF, SSRC) + extension + payload)


def ber_item(tag, value):
    return frameheader.item(tag, value)


def split_in_three(blob):
    a, b = len(blob) // 3, 2 * len(blob) // 3
    return blob[:a], blob[a:b], blob[b:]


def extension_items_per_packet(items, packets, fragment):
    """The item bytes each of the access unit's packets carries (empty: no extension)."""
    out = [b""] * packets
    if not fragment:
        out[0] = items
        return out
    first, middle, last = split_in_three(items)
    pieces = [ber_item(TAG_FRAGMENT_START, first), ber_item(TAG_FRAGMENT_MIDDLE, middle),
              ber_item(TAG_FRAGMENT_END, last)]
    if packets >= 3:
        out[0], out[1], out[2] = pieces
    elif packets == 2:
        out[0], out[1] = pieces[0], pieces[1] + pieces[2]
    else:
        out[0] = b"".join(pieces)
    return out


# ---- RTSP -----------------------------------------------------------------------------------

class Connection:
    """One client. Requests are read on the connection's thread; media goes out from a second
    thread while playing. Both write through send(), which holds the socket's lock."""

    def __init__(self, sock, args, clip, stopping):
        self.sock = sock
        self.args = args
        self.units, self.sps, self.pps = clip
        self.stopping = stopping
        self.send_lock = threading.Lock()
        self.closed = threading.Event()
        self.playing = threading.Event()
        self.media_thread = None
        self.channel = None
        self.session = f"{SSRC:08X}"
        self.first_sequence = 4000
        self.first_timestamp = 180000

    def send(self, data):
        try:
            with self.send_lock:
                self.sock.sendall(data)
            return True
        except OSError:
            self.closed.set()
            return False

    def reply(self, cseq, status, headers=(), body=b""):
        lines = [f"RTSP/1.0 {status} {REASONS.get(status, 'Status')}", f"CSeq: {cseq}"]
        lines.extend(headers)
        if body:
            lines.append(f"Content-Length: {len(body)}")
        return ("\r\n".join(lines) + "\r\n\r\n").encode("ascii") + body

    def run(self):
        # The socket keeps its send time-out (a client that stops reading is dropped); reads
        # wait in select so that a stop is seen within 0.2 s.
        buffer = b""
        while not self.stopping.is_set() and not self.closed.is_set():
            try:
                readable, _, _ = select.select([self.sock], [], [], 0.2)
                if not readable:
                    continue
                chunk = self.sock.recv(65536)
            except (OSError, ValueError):
                chunk = b""
            if not chunk:
                break
            buffer = self.consume(buffer + chunk)
        self.closed.set()
        self.playing.clear()
        try:
            self.sock.close()
        except OSError:
            pass

    def consume(self, buffer):
        while buffer:
            if buffer[0] == 0x24:  # an interleaved frame from the client: a report, ignored
                if len(buffer) < 4:
                    return buffer
                length = struct.unpack("!H", buffer[2:4])[0]
                if len(buffer) < 4 + length:
                    return buffer
                buffer = buffer[4 + length:]
                continue
            end = buffer.find(b"\r\n\r\n")
            if end < 0:
                return buffer
            head = buffer[:end].decode("latin-1")
            fields = {}
            for line in head.split("\r\n")[1:]:
                name, _, value = line.partition(":")
                fields[name.strip().lower()] = value.strip()
            try:
                body_length = int(fields.get("content-length", "0") or 0)
            except ValueError:
                body_length = 0
            if len(buffer) < end + 4 + body_length:
                return buffer
            buffer = buffer[end + 4 + body_length:]
            request = head.split("\r\n")[0].split(" ")
            self.handle(request[0], request[1] if len(request) > 1 else "", fields)
        return buffer

    def base_url(self):
        return f"rtsp://127.0.0.1:{self.sock.getsockname()[1]}{self.args.path}/"

    def handle(self, method, url, fields):
        path = urllib.parse.urlsplit(url).path or url
        say(f"REQUEST {method} {path}")
        cseq = fields.get("cseq", "0")
        session = f"Session: {self.session};timeout=60"
        ours = path.rstrip("/") == self.args.path or path.startswith(self.args.path + "/")
        if method == "OPTIONS":
            out = self.reply(cseq, 200, ["Public: OPTIONS, DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN, "
                                         "GET_PARAMETER, SET_PARAMETER"])
        elif method == "DESCRIBE":
            if not ours:
                out = self.reply(cseq, 404)
            else:
                out = self.reply(cseq, 200, ["Content-Type: application/sdp", f"Content-Base: {self.base_url()}"],
                                 self.sdp().encode("ascii"))
        elif method == "SETUP":
            transport = fields.get("transport", "")
            if not ours:
                out = self.reply(cseq, 404)
            elif "TCP" not in transport.upper() and "interleaved=" not in transport:
                out = self.reply(cseq, 461)
            else:
                pair = (0, 1)
                for part in transport.split(";"):
                    if part.startswith("interleaved="):
                        first, _, second = part[len("interleaved="):].partition("-")
                        if first.isdigit() and second.isdigit():
                            pair = (int(first), int(second))
                self.channel = pair[0]
                out = self.reply(cseq, 200, [session, f"Transport: RTP/AVP/TCP;unicast;interleaved={pair[0]}-{pair[1]}"])
        elif method == "PLAY":
            if self.channel is None:
                out = self.reply(cseq, 455)
            else:
                out = self.reply(cseq, 200, [session, "Range: npt=0.000-",
                                             f"RTP-Info: url={self.base_url()}trackID=0;seq={self.first_sequence};"
                                             f"rtptime={self.first_timestamp}"])
                self.send(out)
                self.playing.set()
                if self.media_thread is None:
                    self.media_thread = threading.Thread(target=self.media, name="media", daemon=True)
                    self.media_thread.start()
                return
        elif method == "PAUSE":
            self.playing.clear()
            out = self.reply(cseq, 200, [session])
        elif method == "TEARDOWN":
            self.playing.clear()
            self.closed.set()
            out = self.reply(cseq, 200, [session])
        elif method in ("GET_PARAMETER", "SET_PARAMETER"):
            out = self.reply(cseq, 200, [session])
        else:
            out = self.reply(cseq, 501)
        self.send(out)

    def sdp(self):
        sprop = base64.b64encode(self.sps).decode() + "," + base64.b64encode(self.pps).decode()
        return ("v=0\r\n"
                "o=- 1 1 IN IP4 127.0.0.1\r\n"
                "s=Fixture camera\r\n"
                "c=IN IP4 0.0.0.0\r\n"
                "t=0 0\r\n"
                "a=control:*\r\n"
                "a=range:npt=0-\r\n"
                f"m=video 0 RTP/AVP {VIDEO_PT}\r\n"
                f"a=rtpmap:{VIDEO_PT} H264/{CLOCK}\r\n"
                f"a=fmtp:{VIDEO_PT} packetization-mode=1;profile-level-id={self.sps[1:4].hex().upper()};"
                f"sprop-parameter-sets={sprop}\r\n"
                "a=framerate:25\r\n"
                "a=control:trackID=0\r\n")

    def header_items(self, index, unit):
        header = frameheader.build_header(
            media_type=0x8, frame_type=0 if is_idr(unit) else 1,
            seconds=seconds_for(self.args.seconds, index), milliseconds=milliseconds_for(index),
            digital_inputs=inputs_for(index), windows=windows_for(index, self.args.all_windows),
            payload_length=assembled_payload_length(unit, self.sps, self.pps))
        return ber_item(TAG_HEADER, header) + ber_item(TAG_TEXT, text_for(index).encode("ascii"))

    def media(self):
        # Starts at the clip's first access unit (an IDR) and loops; a pause holds the clock.
        args = self.args
        index = 0
        sequence = self.first_sequence
        interval = 1.0 / FPS
        next_time = time.monotonic()
        while not self.closed.is_set() and not self.stopping.is_set():
            if not self.playing.is_set():
                self.playing.wait(0.2)
                next_time = time.monotonic()
                continue
            unit = self.units[index % len(self.units)]
            payloads = packetize(unit, args.max_payload)
            items = [b""] * len(payloads)
            if not args.no_extension:
                items = extension_items_per_packet(self.header_items(index, unit), len(payloads),
                                                   args.fragment_extension)
            timestamp = self.first_timestamp + index * (CLOCK // FPS)
            out = bytearray()
            for i, payload in enumerate(payloads):
                extension = extension_block(args.profile, items[i]) if items[i] else b""
                packet = rtp_packet(sequence, timestamp, payload, i == len(payloads) - 1, extension)
                out += struct.pack("!BBH", 0x24, self.channel, len(packet)) + packet
                sequence += 1
            if not self.send(bytes(out)):
                return
            window0 = windows_for(index, args.all_windows)[0]
            say(f"AU {index} {seconds_for(args.seconds, index)} {milliseconds_for(index)} {inputs_for(index)} "
                f"{text_for(index)} {0 if is_idr(unit) else 1} {1 if window0[1] else 0}")
            index += 1
            next_time += interval
            delay = next_time - time.monotonic()
            if delay > 0:
                self.closed.wait(delay)


def parse_args():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--path", default="/live", help="the stream's path (default %(default)s)")
    ap.add_argument("--seconds", type=int, default=1700000000,
                    help="the frame header's seconds at the first access unit (local time)")
    ap.add_argument("--profile", type=lambda text: int(text, 0), default=0x7070,
                    help="extension profile: 0x7070 (default), 0x3897, 0x8080, 0x5282, 0xFFD8, or a foreign one")
    mode = ap.add_mutually_exclusive_group()
    mode.add_argument("--fragment-extension", action="store_true",
                      help="carry the items in fragments 100/101/102 over the access unit's first packets")
    mode.add_argument("--no-extension", action="store_true", help="plain RTP without any extension")
    ap.add_argument("--all-windows", action="store_true",
                    help="all three motion windows present (a longer frame header)")
    ap.add_argument("--max-payload", type=int, default=1400, help="largest RTP payload; larger NAL units go as FU-A")
    peerlib.add_common_arguments(ap)
    args = ap.parse_args()
    if not 0 <= args.profile <= 0xFFFF:
        ap.error("--profile is a 16-bit value")
    if args.max_payload < 100:
        ap.error("--max-payload below 100")
    args.path = "/" + args.path.strip("/")
    return args


def main():
    args = parse_args()
    peer = peerlib.Peer(args.lifetime)  # before any other thread starts
    with tempfile.TemporaryDirectory(prefix="maker_camera_") as folder:
        try:
            clip = make_clip(folder)
        except (OSError, RuntimeError) as error:
            peerlib.fail(f"cannot make the clip with ffmpeg: {error}")
    listener = peerlib.bind_tcp()
    stopping = threading.Event()
    connections = []

    def accept():
        while not peer.stopping:
            try:
                sock, _ = listener.accept()
            except OSError:
                return
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            sock.settimeout(SEND_TIMEOUT)
            conn = Connection(sock, args, clip, stopping)
            connections.append(conn)
            threading.Thread(target=conn.run, name="connection", daemon=True).start()

    threading.Thread(target=accept, name="accept", daemon=True).start()
    peer.ready(listener.getsockname()[1])
    reason = peer.wait()
    stopping.set()
    for conn in connections:
        conn.closed.set()
    try:
        listener.close()
    except OSError:
        pass
    peerlib.log(f"exiting ({reason})")


if __name__ == "__main__":
    main()
