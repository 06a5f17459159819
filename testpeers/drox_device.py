#!/usr/bin/python3
"""Fixture Drox device: the WXM/1.0 control tunnel, media over HTTP and UDP, talk audio up.

  drox_device.py [--packets 200] [--drop SEQ,...] [--malformed LEN,...] [--video h264|mjpeg]
                 [--audio-every 5] [--audio-mode "Full Duplex"] [--talk-reply "200 OK"]
                 [--session-line TEXT] [--no-sid] [--location TEXT] [--record FILE]
                 [--lifetime 120]

Standard library (and ffmpeg for the pictures). Prints "READY <port>" on stdout once it listens
on 127.0.0.1, then one line per event it sees, on stdout or, with --record, in FILE (flushed at
once):
  REQUEST <method> <target>                 every HTTP request head
  HEADER <name>: <value>                    its header lines (right after its REQUEST line)
  MSG <tunnel> <text with \\r \\n escaped>   every decoded client message on a control tunnel
  UDP <tunnel> <port kind> <SID>            the SID datagram on a media port
  TALK seq=<n> length=<L> type=<t> ok=<0|1> every talk packet of an upstream POST
  TALKBAD <why>                             bytes of the upstream body that frame no packet
  STREAMED <tunnel> <sent> <dropped>        when a media stream has been sent

Control tunnel: GET /cgi-bin/control.cgi answers "200 OK" with the content type
"application/x-qntr-tunnelled" and the header lines "SID : <n>", "Audio Mode : <mode>" and
"Privilege : 3", then the framed greeting "OPEN WXM/1.0" (2-byte length, text). The POST of the
same x-sessioncookie carries the client's messages (2-byte length, Base64 text). Answers:
  SETUP (downstream)  the SETUP reply: Session, Audio Mode, Submit (codecs) and Transport with
                      the two UDP ports of this tunnel
  SETUP (upstream)    the talk SETUP reply with "Accept: audio/pcmu," - or, with --talk-reply,
                      "SETUP_ACK WXM/1.0 <reply>" (e.g. "411 Busy", a refusal)
  START_STREAM        "START_STREAM_ACK WXM/1.0 200 OK"; a downstream START_STREAM starts the media
  GET_LOCATION        "GET_LOCATION_ACK WXM/1.0 200 OK" with "Location: <text>"
  KEEP_ALIVE          "KEEP_ALIVE_ACK WXM/1.0 200 OK"
  SETUP_ACK, FORCE_INTRA: recorded only.
The device sends "WXM/1.0 200 OK" on the tunnel when the media channel is there: when
GET /cgi-bin/downstream.cgi?SID=<n> arrives (HTTP), when the SID datagram arrives on a UDP port,
and when POST /cgi-bin/upstream.cgi?SID=<n> arrives (talk).

Media: --packets packets (video fragments of at most 1455 payload bytes and, every
--audio-every video packets, one G.711 audio packet); each packet is 2-byte length (whole
packet), 2-byte sequence (video and audio count apart), one byte kind << 4 | fragment position
(0 whole, 1 first, 3 middle, 2 last), then the payload; each frame starts with the frame header
(frameheader.py). --drop leaves out the video packets of those sequence numbers (they are counted,
not sent); --malformed sends, after the first ten packets, one packet per length given whose
length field is that value (each in a write of its own, 30 ms apart). Over HTTP the packets are
written 2 ms apart in groups; over UDP each is a datagram to the address the SID came from.
"""

import argparse
import base64
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import frameheader  # noqa: E402
import peerlib  # noqa: E402

TUNNEL_TYPE = "application/x-qntr-tunnelled"
FRAGMENT = 1455
VIDEO, AUDIO = 2, 1


class Recorder:
    def __init__(self, path):
        self.lock = threading.Lock()
        self.out = open(path, "a", buffering=1) if path else sys.stdout

    def say(self, line):
        with self.lock:
            self.out.write(line + "\n")
            self.out.flush()


def esc(text):
    return text.replace("\r", "\\r").replace("\n", "\\n")


def framed(text):
    data = text.encode()
    return struct.pack(">H", len(data)) + data


# ---- Media ---------------------------------------------------------------------------------

def video_frames(kind, count):
    """(payload, key) for count pictures made by ffmpeg."""
    with tempfile.TemporaryDirectory() as tmp:
        if kind == "mjpeg":
            out = os.path.join(tmp, "f%04d.jpg")
            peerlib.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                         "testsrc=size=160x120:rate=25", "-frames:v", str(count), "-q:v", "5", out], 60)
            names = sorted(n for n in os.listdir(tmp) if n.endswith(".jpg"))
            return [(open(os.path.join(tmp, n), "rb").read(), True) for n in names]
        out = os.path.join(tmp, "v.h264")
        # testsrc is RGB: without yuv420p libx264 would make High 4:4:4 pictures, whose sequence
        # parameter sets the client's picture-size reader (like most cameras' decoders) does not take.
        # One encoder thread: the pictures' sizes (which the lost-packet tests lay their drops out
        # by) then do not depend on the machine's core count.
        peerlib.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                     "testsrc=size=320x240:rate=25", "-frames:v", str(count), "-pix_fmt", "yuv420p", "-c:v", "libx264",
                     "-preset", "ultrafast", "-threads", "1", "-g", "10", "-bf", "0", "-bsf:v", "h264_metadata=aud=insert",
                     "-f", "h264", out], 60)
        data = open(out, "rb").read()
    aud = b"\x00\x00\x00\x01\x09"
    starts = []
    i = data.find(aud)
    while i >= 0:
        starts.append(i)
        i = data.find(aud, i + 1)
    frames = []
    for n, s in enumerate(starts):
        au = data[s:starts[n + 1] if n + 1 < len(starts) else len(data)]
        key = b"\x00\x00\x00\x01\x65" in au or b"\x00\x00\x01\x65" in au
        frames.append((au, key))
    return frames


def audio_frame(n):
    """160 bytes of G.711 mu-law (a tone that changes with n)."""
    return bytes(((n * 7 + i * 13) & 0x7F) | 0x80 for i in range(160))


def media_packets(args, frames):
    """Every packet of the stream in order: (kind, sequence, bytes)."""
    out = []
    vseq = aseq = 0
    vcount = 0
    fi = 0
    codec = 0x1 if args.video == "mjpeg" else 0x8
    while len(out) < args.packets:
        payload, key = frames[fi % len(frames)]
        fi += 1
        frame = frameheader.build_frame(payload, media_type=codec, frame_type=0 if key else 1,
                                        seconds=1_700_000_000 + fi // 25, milliseconds=(fi % 25) * 40)
        pieces = [frame[i:i + FRAGMENT] for i in range(0, len(frame), FRAGMENT)]
        for n, piece in enumerate(pieces):
            if len(out) >= args.packets:
                break
            if len(pieces) == 1:
                position = 0
            elif n == 0:
                position = 1
            elif n == len(pieces) - 1:
                position = 2
            else:
                position = 3
            out.append((VIDEO, vseq, struct.pack(">HHB", len(piece) + 5, vseq, (VIDEO << 4) | position) + piece))
            vseq = (vseq + 1) & 0xFFFF
            vcount += 1
            if args.audio_every and vcount % args.audio_every == 0 and len(out) < args.packets:
                body = frameheader.build_frame(audio_frame(aseq), media_type=0x2000, frame_sizes=[160],
                                               seconds=1_700_000_000, milliseconds=0)
                out.append((AUDIO, aseq, struct.pack(">HHB", len(body) + 5, aseq, AUDIO << 4) + body))
                aseq = (aseq + 1) & 0xFFFF
    return out


def malformed_packet(length):
    return struct.pack(">H", length & 0xFFFF) + b"\x00\x07\x20" + b"\xAA" * 16


# ---- The device ----------------------------------------------------------------------------

class Tunnel:
    def __init__(self, device, number, cookie):
        self.device = device
        self.number = number
        self.cookie = cookie
        self.sid = str(device.args.sid_base + number)
        self.get_conn = None
        self.lock = threading.Lock()
        self.udp = {}       # "video"/"audio" -> socket
        self.udp_peer = {}  # kind -> address
        self.mode = None    # "http", "udp", "talk"
        self.media_conn = None
        self.started = threading.Event()

    def send(self, text):
        with self.lock:
            if self.get_conn is not None:
                try:
                    self.get_conn.sendall(framed(text))
                except OSError:
                    pass


class Device:
    def __init__(self, args, recorder):
        self.args = args
        self.rec = recorder
        self.lock = threading.Lock()
        self.tunnels = {}   # cookie -> Tunnel
        self.by_sid = {}
        self.count = 0
        self.frames = video_frames(args.video, 30)

    def tunnel_for(self, cookie):
        with self.lock:
            t = self.tunnels.get(cookie)
            if t is None:
                self.count += 1
                t = Tunnel(self, self.count, cookie)
                self.tunnels[cookie] = t
                self.by_sid[t.sid] = t
            return t

    # -- HTTP --

    def serve(self, conn):
        try:
            head = b""
            while b"\r\n\r\n" not in head:
                piece = conn.recv(4096)
                if not piece:
                    return
                head += piece
            head, rest = head.split(b"\r\n\r\n", 1)
            lines = head.decode("latin-1").split("\r\n")
            method, target = lines[0].split(" ")[:2]
            self.rec.say("\n".join([f"REQUEST {method} {target}"] + [f"HEADER {line}" for line in lines[1:]]))
            headers = {}
            for line in lines[1:]:
                if ":" in line:
                    k, v = line.split(":", 1)
                    headers[k.strip().lower()] = v.strip()
            path, _, query = target.partition("?")
            if path == "/cgi-bin/control.cgi" and method == "GET":
                self.control_get(conn, headers)
            elif path == "/cgi-bin/control.cgi" and method == "POST":
                self.control_post(conn, headers, rest)
            elif path == "/cgi-bin/downstream.cgi" and method == "GET":
                self.downstream(conn, query)
            elif path == "/cgi-bin/upstream.cgi" and method == "POST":
                self.upstream(conn, query, rest)
            else:
                conn.sendall(b"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n")
        except OSError:
            pass
        finally:
            try:
                conn.close()
            except OSError:
                pass

    def control_get(self, conn, headers):
        t = self.tunnel_for(headers.get("x-sessioncookie", ""))
        head = "HTTP/1.0 200 OK\r\nContent-Type: " + TUNNEL_TYPE + "\r\n"
        if not self.args.no_sid:
            head += f"SID : {t.sid}\r\n"
        head += f"Audio Mode : {self.args.audio_mode}\r\nPrivilege : 3\r\n\r\n"
        with t.lock:
            t.get_conn = conn
            conn.sendall(head.encode())
            time.sleep(0.01)
            conn.sendall(framed("OPEN WXM/1.0\r\n\r\n"))
        # The tunnel stays open until the client closes it.
        while conn.recv(4096):
            pass
        with t.lock:
            t.get_conn = None

    def control_post(self, conn, headers, rest):
        t = self.tunnel_for(headers.get("x-sessioncookie", ""))
        data = rest
        while True:
            while len(data) >= 2:
                n = struct.unpack(">H", data[:2])[0]
                if len(data) < 2 + n:
                    break
                text = base64.b64decode(data[2:2 + n]).decode("latin-1")
                data = data[2 + n:]
                self.rec.say(f"MSG {t.number} {esc(text)}")
                self.on_message(t, text)
            piece = conn.recv(4096)
            if not piece:
                return
            data += piece

    def on_message(self, t, text):
        first = text.split("\r\n", 1)[0]
        verb = first.split(" ", 1)[0]
        if verb == "SETUP" and "ChDir: upstream" in text:
            t.mode = "talk"
            if self.args.talk_reply != "200 OK":
                t.send(f"SETUP_ACK WXM/1.0 {self.args.talk_reply}\r\n\r\n")
                return
            t.send(f"SETUP_ACK WXM/1.0 200 OK\r\n{self.session(t)}\r\nAudio Mode : {self.args.audio_mode}\r\n"
                   "Accept: audio/pcmu,\r\n\r\n")
        elif verb == "SETUP":
            t.mode = "udp" if "Transport: UDP" in text else "http"
            if not t.udp:
                for kind in ("video", "audio"):
                    s = peerlib.bind_udp()
                    t.udp[kind] = s
                    threading.Thread(target=self.udp_port, args=(t, kind, s), daemon=True).start()
            video = "video/jpeg" if self.args.video == "mjpeg" else "video/h264"
            t.send(f"SETUP_ACK WXM/1.0 200 OK\r\n{self.session(t)}\r\nAudio Mode : {self.args.audio_mode}\r\n"
                   f"Submit: {video},audio/pcmu,\r\n"
                   f"Transport: aport={t.udp['audio'].getsockname()[1]}, vport={t.udp['video'].getsockname()[1]}\r\n"
                   "\r\n")
        elif verb == "START_STREAM":
            t.send("START_STREAM_ACK WXM/1.0 200 OK\r\n\r\n")
            if t.mode in ("http", "udp"):
                t.started.set()
        elif verb == "GET_LOCATION":
            t.send(f"GET_LOCATION_ACK WXM/1.0 200 OK\r\nLocation: {self.args.location}\r\n\r\n")
        elif verb == "KEEP_ALIVE":
            t.send("KEEP_ALIVE_ACK WXM/1.0 200 OK\r\n\r\n")

    def session(self, t):
        return self.args.session_line or f"Session: {1000 + t.number}"

    # -- Media --

    def downstream(self, conn, query):
        sid = query.partition("SID=")[2]
        t = self.by_sid.get(sid)
        if t is None:
            conn.sendall(b"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n")
            return
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n")
        t.media_conn = conn
        t.send("WXM/1.0 200 OK\r\n\r\n")
        if not t.started.wait(30):
            return
        time.sleep(0.05)
        self.stream(t, lambda kind, data: conn.sendall(data))
        # Keep the response open until the client goes.
        conn.settimeout(None)
        while conn.recv(4096):
            pass

    def udp_port(self, t, kind, s):
        try:
            while True:
                data, peer = s.recvfrom(2048)
                if len(data) == 4:
                    sid = struct.unpack(">I", data)[0]
                    self.rec.say(f"UDP {t.number} {kind} {sid}")
                    first = not t.udp_peer
                    t.udp_peer[kind] = peer
                    if first:
                        t.send("WXM/1.0 200 OK\r\n\r\n")
                        threading.Thread(target=self.udp_stream, args=(t,), daemon=True).start()
        except OSError:
            pass

    def udp_stream(self, t):
        if not t.started.wait(30):
            return
        time.sleep(0.05)

        def send(kind, data):
            name = "video" if kind == VIDEO else "audio"
            peer = t.udp_peer.get(name)
            if peer is not None:
                t.udp[name].sendto(data, peer)
        self.stream(t, send)

    def stream(self, t, send):
        packets = media_packets(self.args, self.frames)
        drop = set(self.args.drop)
        sent = dropped = 0
        for n, (kind, seq, data) in enumerate(packets):
            if n == 10 and self.args.malformed:
                for length in self.args.malformed:
                    time.sleep(0.03)
                    send(VIDEO, malformed_packet(length))
                time.sleep(0.03)
            if kind == VIDEO and seq in drop:
                dropped += 1
                continue
            send(kind, data)
            sent += 1
            # Paced, so that a slow receiver (a sanitizer build) is not overrun: over UDP the
            # kernel would drop what its socket buffer cannot hold, and the test counts packets.
            time.sleep(0.001)
        self.rec.say(f"STREAMED {t.number} {sent} {dropped}")

    # -- Talk --

    def upstream(self, conn, query, rest):
        sid = query.partition("SID=")[2]
        t = self.by_sid.get(sid)
        if t is None:
            conn.sendall(b"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n")
            return
        t.send("WXM/1.0 200 OK\r\n\r\n")
        data = rest
        while True:
            while len(data) >= 5:
                total, seq, marker = struct.unpack(">HHB", data[:5])
                if total < 9 or marker != 0x10:
                    self.rec.say(f"TALKBAD head {data[:5].hex()}")
                    return
                if len(data) < total:
                    break
                frame = data[5:total]
                inner = int.from_bytes(frame[1:4], "big")
                ok = 1 if inner + 4 == len(frame) else 0
                self.rec.say(f"TALK seq={seq} length={inner} type={frame[0]} ok={ok}")
                data = data[total:]
            piece = conn.recv(65536)
            if not piece:
                return
            data += piece


def number_list(text):
    return [int(x) for x in text.split(",") if x.strip()] if text else []


def main():
    ap = argparse.ArgumentParser()
    peerlib.add_common_arguments(ap)
    ap.add_argument("--packets", type=int, default=200)
    ap.add_argument("--drop", type=number_list, default=[])
    ap.add_argument("--malformed", type=number_list, default=[])
    ap.add_argument("--video", choices=("h264", "mjpeg"), default="h264")
    ap.add_argument("--audio-every", type=int, default=5)
    ap.add_argument("--audio-mode", default="Full Duplex")
    ap.add_argument("--talk-reply", default="200 OK")
    ap.add_argument("--session-line", default="")
    ap.add_argument("--no-sid", action="store_true")
    ap.add_argument("--sid-base", type=int, default=70000)
    ap.add_argument("--location", default="Lobby east")
    ap.add_argument("--record", default="")
    args = ap.parse_args()
    peer = peerlib.Peer(args.lifetime)
    try:
        device = Device(args, Recorder(args.record))
    except (OSError, RuntimeError) as e:
        peerlib.fail(f"cannot make the pictures: {e}")
    listener = peerlib.bind_tcp(backlog=64)

    def accept():
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            threading.Thread(target=device.serve, args=(conn,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    peer.ready(listener.getsockname()[1])
    peer.wait()


if __name__ == "__main__":
    main()
