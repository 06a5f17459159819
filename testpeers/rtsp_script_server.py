#!/usr/bin/python3
"""Scripted RTSP test peer: a small RTSP 1.0 server that streams over the RTSP connection
(interleaved "$" frames) and misbehaves on demand, for what no real server does when asked:
RTCP BYE, refused or odd in-band replies, replies too large for any client buffer, replies
held back.

  python3 rtsp_script_server.py [--record FILE] [--server-header TEXT]
       [--packet-interval-ms 20] [--sender-report-every N]
       [--bye-after N] [--bye-medium video|audio] [--bye-alone]
       [--action-status 200] [--action-body TEXT] [--keepalive-status CODE]
       [--hold-keepalive-reply] [--huge-reply header|body] [--huge-after N]
       [--stray-before-describe same|separate] [--session-timeout 60] [--unusable-challenge KIND]
       [--flood-sender-reports] [--read-nothing-after-play] [--setup-status 200]
       [--teardown-unanswered] [--video-rtpmap ENC] [--audio-rtpmap ENC] [--lifetime 60]

Prints "READY <port>" once it listens on 127.0.0.1 (a free port); stops on SIGTERM (see
peerlib). Standard library only.

The dialogue: OPTIONS, DESCRIBE (a fixed SDP: H.264 payload 96 with real parameter sets on
trackID=0, PCMU on trackID=1), SETUP per track (the interleaved pair the client asks for, or
0-1 / 2-3; a SETUP asking for multicast is answered with a group, 239.255.42.250, to which
nothing is sent; one naming "client_port=" gets a server_port pair and its RTP over UDP from
127.0.0.1 to the client's address), PLAY. From the first PLAY on, RTP goes out on every track set up, one packet per
track every --packet-interval-ms: synthetic H.264 (one non-IDR slice NAL unit per packet) and
PCMU. The media never pauses: PAUSE is answered but changes nothing.

Scenarios:
  --bye-after N        after N video packets, send one write holding an RTCP BYE on the RTCP
                       channel of --bye-medium (a sender report then the BYE, or the BYE alone
                       with --bye-alone), a second BYE compound and two more RTP packets; then
                       send no more media.
  --sender-report-every N   an RTCP sender report on the video RTCP channel every N packets.
  --action-status S    the status of every reply to an in-band request after the first PLAY
                       (PAUSE, PLAY, OPTIONS, SET_PARAMETER, GET_PARAMETER); TEARDOWN gets 200.
  --action-body TEXT   those replies carry TEXT as a body (with Content-Length).
  --keepalive-status S the status for SET_PARAMETER (default: --action-status).
  --hold-keepalive-reply   a SET_PARAMETER reply is held back until the next request of
                       another method arrives; then it goes out first, in order.
  --huge-reply KIND    after --huge-after video packets, an unsolicited in-band reply whose
                       header (KIND header) or body (KIND body) is 70000 bytes, then more media.
  --server-header TEXT "Server: TEXT" in every reply.
  --video-rtpmap ENC   the video track's rtpmap encoding (e.g. H265/90000); given more than once,
                       one a=rtpmap:96 line each, in order (a device that declares 96 twice).
                       The media sent stays H.264.
  --audio-rtpmap ENC   the audio track is payload type 97 with this rtpmap encoding (e.g.
                       L16/8000/1) instead of PCMU on 0; the audio bytes sent stay the same.
  --stray-before-describe WHERE   an unsolicited empty "200 OK" with another CSeq goes out just
                       before the DESCRIBE reply and before the first SETUP reply: in the same
                       write (same) or in a write of its own a moment before (separate).
  --session-timeout S  the "timeout=" of the Session header (default 60).
  --unusable-challenge KIND   DESCRIBE is answered 401 with a Digest challenge no client can
                       answer (KIND: bignonce, algorithm, authint; see peerlib).
  --flood-sender-reports   after PLAY, RTCP sender reports on the video RTCP channel as fast as
                       the connection takes them, between the media packets.
  --read-nothing-after-play   once PLAY is answered the peer reads nothing more from the
                       connection (until the client closes it, which it then cannot see).
  --setup-status S     every SETUP, whatever transport it asks for, is answered S without a
                       session (a server that refuses the transports: 461, 400).
  --teardown-unanswered   TEARDOWN is read (and recorded) but never answered; the media go on
                       until the client closes the connection.

The same port also serves the session tunnelled through HTTP (RTSP over HTTP): a GET with an
"x-sessioncookie" header is answered "200 OK" and then carries every reply and interleaved frame;
a POST with the same cookie carries the requests (and the client's reports) as Base64 text. Every
scenario works the same way over the tunnel; --read-nothing-after-play then stops reading the
POST half.

Scalable video (--svc-sei HEX, given once or more): the video becomes a synthetic two-layer
H.264 stream, one access unit per interval, all its NAL units with one timestamp and the marker on
the last: a key access unit every --svc-key-every units (the first one too) carries the SPS, a
subset SPS (type 15), the PPS and the next SEI of the list in turn (HEX: a whole SEI NAL unit,
header included); every access unit then has a prefix NAL unit (type 14), the base layer's slice
(type 5 or 1) and the enhancement layer's slice in scalable extension (type 20, of 2000 bytes,
sent as two FU-A fragments). Non-key units alternate temporal ids 1 and 0. Each slice carries the
unit's number (from 0) after its first two bytes, 7 bits in each of 4 bytes with the top bit set,
so a test sees which units arrived.
Over the RTSP connection only.

--record FILE appends one line per event, flushed at once, for the test to read:
  "<conn> <ms> REQUEST <METHOD> <CSeq>"   a request was read (ms since the peer started)
  "<conn> <ms> FRAME <channel> <length>"  an interleaved frame from the client (a report)
  "<conn> <ms> BYE <channel>"             the BYE write went out
  "<conn> <ms> CLOSED"                    the client closed the connection
"""

import argparse
import base64
import os
import socket
import struct
import sys
import threading
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peerlib  # noqa: E402

# SPS and PPS of a 320x240 constrained-baseline picture (level 1.3) encoded by x264.
SPS_B64 = "Z0LADdkBQfsBEAAAAwAQAAADAyDxQqSA"
PPS_B64 = "aMuDyyA="
PROFILE_LEVEL_ID = "42C00D"

VIDEO_PT = 96
AUDIO_PT = 0
DYNAMIC_AUDIO_PT = 97
HUGE_SIZE = 70000

REASONS = {200: "OK", 400: "Bad Request", 401: "Unauthorized", 404: "Not Found", 405: "Method Not Allowed",
           451: "Parameter Not Understood", 454: "Session Not Found",
           455: "Method Not Valid in This State", 457: "Invalid Range", 461: "Unsupported Transport",
           500: "Internal Server Error", 501: "Not Implemented", 503: "Service Unavailable"}


def parse_args():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--record", help="file that receives one line per request, frame and close")
    ap.add_argument("--svc-sei", action="append", default=[], help="scalable video: SEI NAL units in hex, in turn")
    ap.add_argument("--svc-key-every", type=int, default=5)
    ap.add_argument("--server-header", default="", help="value of a Server header in every reply")
    ap.add_argument("--packet-interval-ms", type=int, default=20)
    ap.add_argument("--sender-report-every", type=int, default=0)
    ap.add_argument("--bye-after", type=int, default=0)
    ap.add_argument("--bye-medium", choices=["video", "audio"], default="video")
    ap.add_argument("--bye-alone", action="store_true", help="the BYE without a sender report before it")
    ap.add_argument("--action-status", type=int, default=200)
    ap.add_argument("--action-body", default="")
    ap.add_argument("--keepalive-status", type=int, default=0)
    ap.add_argument("--hold-keepalive-reply", action="store_true")
    ap.add_argument("--huge-reply", choices=["header", "body"])
    ap.add_argument("--huge-after", type=int, default=5)
    ap.add_argument("--video-rtpmap", action="append", default=[])
    ap.add_argument("--audio-rtpmap", default="")
    ap.add_argument("--stray-before-describe", choices=["same", "separate"])
    ap.add_argument("--session-timeout", type=int, default=60)
    ap.add_argument("--unusable-challenge", choices=sorted(peerlib.UNUSABLE_DIGEST_CHALLENGES))
    ap.add_argument("--flood-sender-reports", action="store_true")
    ap.add_argument("--read-nothing-after-play", action="store_true")
    ap.add_argument("--setup-status", type=int, default=200)
    ap.add_argument("--teardown-unanswered", action="store_true")
    peerlib.add_common_arguments(ap)
    return ap.parse_args()


class Recorder:
    def __init__(self, path):
        self._lock = threading.Lock()
        self._start = time.monotonic()
        self._file = open(path, "a", encoding="ascii") if path else None

    def line(self, conn, *parts):
        if self._file is None:
            return
        ms = int((time.monotonic() - self._start) * 1000)
        with self._lock:
            self._file.write(" ".join([str(conn), str(ms)] + [str(p) for p in parts]) + "\n")
            self._file.flush()


def svc_unit(args, number):
    """The RTP payloads of scalable access unit `number` (see --svc-sei), in order."""
    key = number % max(args.svc_key_every, 1) == 0
    temporal = 0 if key else number % 2
    idr = 0x40 if key else 0
    # 28 bits, 7 in each byte with its top bit set: no zero byte, so no start code in a slice.
    counter = bytes(0x80 | (number >> shift) & 0x7F for shift in (21, 14, 7, 0))
    payloads = []
    if key:
        sps = base64.b64decode(SPS_B64)
        sei = bytes.fromhex(args.svc_sei[(number // max(args.svc_key_every, 1)) % len(args.svc_sei)])
        payloads += [sps, bytes([0x6F]) + sps[1:], base64.b64decode(PPS_B64), sei]
    payloads.append(bytes([0x6E, 0x80 | idr, 0x00, temporal << 5 | 0x03]))  # prefix: dependency 0
    payloads.append(bytes([0x65 if key else 0x41, 0x88]) + counter + bytes(range(1, 41)))
    enhancement = bytes([0x74, 0x80 | idr, 0x10, temporal << 5 | 0x03, 0x88]) + counter
    enhancement += bytes(i % 255 + 1 for i in range(2000 - len(enhancement)))
    half = 1 + (len(enhancement) - 1) // 2
    indicator = (enhancement[0] & 0xE0) | 28
    payloads.append(bytes([indicator, 0x80 | 20]) + enhancement[1:half])
    payloads.append(bytes([indicator, 0x40 | 20]) + enhancement[half:])
    return payloads


def audio_payload_type(args):
    return DYNAMIC_AUDIO_PT if args.audio_rtpmap else AUDIO_PT


def sdp_text(video_rtpmaps=None, audio_rtpmap=""):
    audio_pt = DYNAMIC_AUDIO_PT if audio_rtpmap else AUDIO_PT
    rtpmaps = "".join(f"a=rtpmap:{VIDEO_PT} {encoding}\r\n" for encoding in (video_rtpmaps or ["H264/90000"]))
    return ("v=0\r\n"
            "o=- 1 1 IN IP4 127.0.0.1\r\n"
            "s=Scripted\r\n"
            "c=IN IP4 0.0.0.0\r\n"
            "t=0 0\r\n"
            "a=control:*\r\n"
            "a=range:npt=now-\r\n"
            f"m=video 0 RTP/AVP {VIDEO_PT}\r\n"
            f"{rtpmaps}"
            f"a=fmtp:{VIDEO_PT} packetization-mode=1;profile-level-id={PROFILE_LEVEL_ID};"
            f"sprop-parameter-sets={SPS_B64},{PPS_B64}\r\n"
            "a=control:trackID=0\r\n"
            f"m=audio 0 RTP/AVP {audio_pt}\r\n"
            f"a=rtpmap:{audio_pt} {audio_rtpmap or 'PCMU/8000'}\r\n"
            "a=control:trackID=1\r\n")


def interleaved(channel, payload):
    return struct.pack("!BBH", 0x24, channel, len(payload)) + payload


def rtp(payload_type, sequence, timestamp, ssrc, payload, marker=True):
    return struct.pack("!BBHII", 0x80, (0x80 if marker else 0) | payload_type, sequence & 0xFFFF,
                       timestamp & 0xFFFFFFFF, ssrc) + payload


def sender_report(ssrc, rtp_timestamp, packets, octets):
    now = time.time() + 2208988800
    seconds = int(now) & 0xFFFFFFFF
    fraction = int((now - int(now)) * (1 << 32)) & 0xFFFFFFFF
    return struct.pack("!BBHIIIIII", 0x80, 200, 6, ssrc, seconds, fraction, rtp_timestamp & 0xFFFFFFFF,
                       packets, octets)


def bye(ssrc):
    return struct.pack("!BBHI", 0x81, 203, 1, ssrc)


class Connection:
    """One client: requests are read on the connection's thread, media goes out from a second."""

    def __init__(self, number, sock, args, recorder):
        self.number = number
        self.sock = sock
        self.args = args
        self.recorder = recorder
        self.send_lock = threading.Lock()
        # Set when the client closed the connection, a send failed, or the peer stops.
        self.closed = threading.Event()
        self.playing = False
        self.tracks = {}  # "video"/"audio" -> (rtp channel, rtcp channel)
        self.udp = {}     # "video"/"audio" -> (RTP socket, RTCP socket, client RTP address)
        self.held = []    # replies held back (--hold-keepalive-reply)
        self.session = f"{0x5C0FFEE + number:X}"

    # --- sending ---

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
        if self.args.server_header:
            lines.append(f"Server: {self.args.server_header}")
        lines.extend(headers)
        if body:
            lines.append(f"Content-Length: {len(body)}")
        return ("\r\n".join(lines) + "\r\n\r\n").encode("ascii") + body

    def stray(self, cseq):
        """An empty "200 OK" with another CSeq: sent now on its own (returns nothing more to
        send) or returned to go out with the reply that follows it."""
        stray = self.reply(str(int(cseq) + 40 if cseq.isdigit() else 99), 200)
        if self.args.stray_before_describe == "separate":
            self.send(stray)
            time.sleep(0.05)
            return b""
        return stray

    # --- requests ---

    def run(self, stopping, source=None, pending=b"", tunnelled=False):
        """Reads the requests: from the connection itself, or (tunnelled) as Base64 text from
        the POST half `source`, whose first bytes are `pending`."""
        # Reads to the end of the connection even after a failed send, so that whatever the
        # client wrote before it closed (a TEARDOWN, say) is still recorded.
        source = source or self.sock
        buffer = b""
        text = b""
        source.settimeout(0.2)
        while not stopping.is_set():
            if self.playing and self.args.read_nothing_after_play:
                # Takes none of the client's bytes from now on: they stay in the kernel's buffers.
                self.closed.wait(0.2)
                continue
            if pending:
                chunk, pending = pending, b""
            else:
                try:
                    chunk = source.recv(65536)
                except socket.timeout:
                    continue
                except OSError:
                    chunk = b""
            if not chunk:
                self.recorder.line(self.number, "CLOSED")
                break
            if tunnelled:
                # Each message is encoded on its own with padding: whole quads decode alone.
                text += b"".join(chunk.split())
                usable = len(text) - len(text) % 4
                chunk, text = base64.b64decode(text[:usable]), text[usable:]
            buffer += chunk
            buffer = self.consume(buffer)
        self.closed.set()
        for rtp_sock, rtcp_sock, _ in self.udp.values():
            rtp_sock.close()
            rtcp_sock.close()
        for sock in {self.sock, source}:
            try:
                sock.close()
            except OSError:
                pass

    def consume(self, buffer):
        while buffer:
            if buffer[0] == 0x24:
                if len(buffer) < 4:
                    return buffer
                channel, length = buffer[1], struct.unpack("!H", buffer[2:4])[0]
                if len(buffer) < 4 + length:
                    return buffer
                self.recorder.line(self.number, "FRAME", channel, length)
                buffer = buffer[4 + length:]
                continue
            end = buffer.find(b"\r\n\r\n")
            if end < 0:
                return buffer
            header = buffer[:end].decode("latin-1")
            fields = {}
            for line in header.split("\r\n")[1:]:
                name, _, value = line.partition(":")
                fields[name.strip().lower()] = value.strip()
            body_length = int(fields.get("content-length", "0") or 0)
            if len(buffer) < end + 4 + body_length:
                return buffer
            buffer = buffer[end + 4 + body_length:]
            request_line = header.split("\r\n")[0].split(" ")
            self.handle(request_line[0], request_line[1] if len(request_line) > 1 else "", fields)
        return buffer

    def handle(self, method, url, fields):
        cseq = fields.get("cseq", "0")
        self.recorder.line(self.number, "REQUEST", method, cseq)
        session = f"Session: {self.session};timeout={self.args.session_timeout}"
        if method == "SET_PARAMETER" and self.playing and self.args.hold_keepalive_reply:
            status = self.args.keepalive_status or self.args.action_status
            self.held.append(self.reply(cseq, status, [session], self.args.action_body.encode()))
            return
        out = b"".join(self.held)
        self.held = []
        if method == "OPTIONS" and not self.playing:
            out += self.reply(cseq, 200, ["Public: OPTIONS, DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN, "
                                          "GET_PARAMETER, SET_PARAMETER"])
        elif method == "DESCRIBE" and self.args.unusable_challenge:
            challenge = peerlib.UNUSABLE_DIGEST_CHALLENGES[self.args.unusable_challenge]
            out += self.reply(cseq, 401, [f"WWW-Authenticate: {challenge}"])
        elif method == "DESCRIBE":
            port = self.sock.getsockname()[1]
            if self.args.stray_before_describe:
                out += self.stray(cseq)
            out += self.reply(cseq, 200, ["Content-Type: application/sdp",
                                          f"Content-Base: rtsp://127.0.0.1:{port}/scripted/"],
                              sdp_text(self.args.video_rtpmap, self.args.audio_rtpmap).encode("ascii"))
        elif method == "SETUP" and self.args.setup_status != 200:
            out += self.reply(cseq, self.args.setup_status)
        elif method == "SETUP":
            if self.args.stray_before_describe and not self.tracks:
                out += self.stray(cseq)
            medium = "audio" if "trackID=1" in url else "video"
            transport = fields.get("transport", "")
            pair = None
            for part in transport.split(";"):
                if part.startswith("interleaved="):
                    first, _, second = part[len("interleaved="):].partition("-")
                    if first.isdigit() and second.isdigit():
                        pair = (int(first), int(second))
            if pair is None:
                pair = (2 * len(self.tracks), 2 * len(self.tracks) + 1)
            self.tracks[medium] = pair
            client_ports = [p[len("client_port="):] for p in transport.split(";") if p.startswith("client_port=")]
            if client_ports and "multicast" not in transport:
                first, _, second = client_ports[0].partition("-")
                rtp_sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                rtcp_sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                rtp_sock.bind((peerlib.LOCALHOST, 0))
                rtcp_sock.bind((peerlib.LOCALHOST, 0))
                self.udp[medium] = (rtp_sock, rtcp_sock, (self.sock.getpeername()[0], int(first)))
                answer = (f"Transport: RTP/AVP;unicast;client_port={first}-{second or int(first) + 1};"
                          f"server_port={rtp_sock.getsockname()[1]}-{rtcp_sock.getsockname()[1]}")
            elif "multicast" in transport:
                # A group the client can join; the peer sends nothing to it.
                port = 51000 + 2 * len(self.tracks)
                answer = f"Transport: RTP/AVP;multicast;destination=239.255.42.250;port={port}-{port + 1};ttl=1"
            else:
                answer = f"Transport: RTP/AVP/TCP;unicast;interleaved={pair[0]}-{pair[1]}"
            out += self.reply(cseq, 200, [session, answer])
        elif method == "PLAY" and not self.playing:
            self.playing = True
            out += self.reply(cseq, 200, [session, "Range: npt=now-"])
            self.send(out)
            threading.Thread(target=self.media, name=f"media-{self.number}", daemon=True).start()
            return
        elif method == "TEARDOWN" and self.args.teardown_unanswered:
            pass  # read, never answered
        elif method == "TEARDOWN":
            out += self.reply(cseq, 200, [session])
        elif method in ("PAUSE", "PLAY", "OPTIONS", "SET_PARAMETER", "GET_PARAMETER"):
            status = self.args.action_status
            if method == "SET_PARAMETER" and self.args.keepalive_status:
                status = self.args.keepalive_status
            out += self.reply(cseq, status, [session], self.args.action_body.encode())
        else:
            out += self.reply(cseq, 405)
        self.send(out)

    # --- media ---

    def media(self):
        args = self.args
        video_ssrc, audio_ssrc = 0x11223344, 0x55667788
        sequence = {"video": 1000, "audio": 2000}
        timestamp = {"video": 90000, "audio": 8000}
        video_sent = 0
        slice_payload = bytes([0x41]) + bytes(range(100))
        audio_payload = b"\xff" * 160
        interval = max(args.packet_interval_ms, 1) / 1000.0
        next_time = time.monotonic()
        while not self.closed.is_set():
            out = b""
            for medium, (rtp_sock, _, address) in self.udp.items():
                # Over UDP: RTP only, one datagram per track and interval.
                payload_type, ssrc, payload, step = ((VIDEO_PT, video_ssrc, slice_payload, 3600) if medium == "video"
                                                     else (audio_payload_type(args), audio_ssrc, audio_payload, 160))
                try:
                    rtp_sock.sendto(rtp(payload_type, sequence[medium], timestamp[medium], ssrc, payload), address)
                except OSError:
                    pass
                sequence[medium] += 1
                timestamp[medium] += step
            if self.udp:
                next_time += interval
                self.closed.wait(max(next_time - time.monotonic(), 0))
                continue
            if "video" in self.tracks:
                unit = svc_unit(args, video_sent) if args.svc_sei else [slice_payload]
                for index, payload in enumerate(unit):
                    out += interleaved(self.tracks["video"][0],
                                       rtp(VIDEO_PT, sequence["video"], timestamp["video"], video_ssrc, payload,
                                           marker=index + 1 == len(unit)))
                    sequence["video"] += 1
                timestamp["video"] += 3600
                video_sent += 1
                if args.sender_report_every > 0 and video_sent % args.sender_report_every == 0:
                    out += interleaved(self.tracks["video"][1],
                                       sender_report(video_ssrc, timestamp["video"], video_sent, video_sent * 113))
                if args.flood_sender_reports:
                    report = interleaved(self.tracks["video"][1],
                                         sender_report(video_ssrc, timestamp["video"], video_sent, video_sent * 113))
                    out += report * 200
            if "audio" in self.tracks:
                out += interleaved(self.tracks["audio"][0],
                                   rtp(audio_payload_type(args), sequence["audio"], timestamp["audio"], audio_ssrc,
                                       audio_payload))
                sequence["audio"] += 1
                timestamp["audio"] += 160
            if not self.send(out):
                return
            if args.huge_reply and video_sent == args.huge_after:
                if args.huge_reply == "header":
                    huge = ("RTSP/1.0 200 OK\r\nCSeq: 999\r\nX-Padding: " + "p" * HUGE_SIZE + "\r\n\r\n").encode()
                else:
                    huge = (f"RTSP/1.0 200 OK\r\nCSeq: 999\r\nContent-Length: {HUGE_SIZE}\r\n\r\n".encode()
                            + b"b" * HUGE_SIZE)
                if not self.send(huge):
                    return
            if args.bye_after > 0 and video_sent == args.bye_after:
                self.send_bye(video_ssrc, audio_ssrc, sequence, timestamp, slice_payload)
                return
            next_time += interval
            delay = next_time - time.monotonic()
            if delay > 0:
                self.closed.wait(delay)

    def send_bye(self, video_ssrc, audio_ssrc, sequence, timestamp, slice_payload):
        medium = self.args.bye_medium
        if medium not in self.tracks:
            peerlib.log(f"--bye-medium {medium}: that track was not set up; no BYE sent")
            return
        ssrc = video_ssrc if medium == "video" else audio_ssrc
        channel = self.tracks[medium][1]
        compound = bye(ssrc) if self.args.bye_alone else sender_report(ssrc, timestamp[medium], 1, 1) + bye(ssrc)
        out = interleaved(channel, compound) + interleaved(channel, bye(ssrc))
        if "video" in self.tracks:
            for _ in range(2):
                out += interleaved(self.tracks["video"][0],
                                   rtp(VIDEO_PT, sequence["video"], timestamp["video"], video_ssrc, slice_payload))
                sequence["video"] += 1
        if self.send(out):
            self.recorder.line(self.number, "BYE", channel)


def main():
    args = parse_args()
    peer = peerlib.Peer(args.lifetime)  # before any other thread starts
    recorder = Recorder(args.record)
    listener = peerlib.bind_tcp()
    connections = []
    stopping = threading.Event()

    tunnels = {}  # session cookie -> the Connection of its GET half
    tunnels_changed = threading.Condition()

    def http_head(sock):
        """The head of an HTTP request (up to its blank line) and the bytes after it."""
        data = b""
        sock.settimeout(5)
        while b"\r\n\r\n" not in data:
            piece = sock.recv(4096)
            if not piece:
                return None, b""
            data += piece
        head, _, rest = data.partition(b"\r\n\r\n")
        return head.decode("latin-1"), rest

    def cookie_of(head):
        for line in head.split("\r\n")[1:]:
            name, _, value = line.partition(":")
            if name.strip().lower() == "x-sessioncookie":
                return value.strip()
        return ""

    def serve(number, sock):
        try:
            first = sock.recv(4, socket.MSG_PEEK)
        except OSError:
            return
        if first not in (b"GET ", b"POST"):
            conn = Connection(number, sock, args, recorder)
            connections.append(conn)
            conn.run(stopping)
            return
        try:
            head, rest = http_head(sock)
        except OSError:
            head = None
        if head is None:
            sock.close()
            return
        cookie = cookie_of(head)
        if first == b"GET ":
            conn = Connection(number, sock, args, recorder)
            connections.append(conn)
            # The answer goes out and the half is known under one lock: a client that sends its
            # POST as soon as it has the answer must find its GET half however late this thread
            # runs on, and no reply may reach the GET socket before the answer's head.
            with tunnels_changed:
                sock.sendall(b"HTTP/1.0 200 OK\r\nCache-Control: no-store\r\nPragma: no-cache\r\n"
                             b"Content-Type: application/x-rtsp-tunnelled\r\n\r\n")
                tunnels[cookie] = conn
                tunnels_changed.notify_all()
            return  # the POST half's thread reads the requests; this socket only sends
        # A client may also open both halves at once; the GET half's thread may not have run yet.
        with tunnels_changed:
            tunnels_changed.wait_for(lambda: cookie in tunnels, timeout=5)
            conn = tunnels.get(cookie)
        if conn is None:
            sock.sendall(b"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n")
            sock.close()
            return
        conn.run(stopping, source=sock, pending=rest, tunnelled=True)

    def accept():
        number = 0
        while not peer.stopping:
            try:
                sock, _ = listener.accept()
            except OSError:
                return
            number += 1
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            threading.Thread(target=serve, args=(number, sock), name=f"conn-{number}", daemon=True).start()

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
