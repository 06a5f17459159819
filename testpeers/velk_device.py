#!/usr/bin/python3
"""Fixture Velk device: the "/main.html" page, the 10-byte control exchange, media over UDP, TCP
and the HTTP fall-back.

  velk_device.py [--frames 50] [--fps 25] [--audio g7221|g729a|none] [--audio-gap SEQ]
                 [--accept-flags N] [--accept-id N] [--remote-id N]
                 [--channel-reply 3[,4,...]] [--page normal|no-remote-id|end-first|truncated]
                 [--control-fault none|short-accept|bad-accept|close-after-connect]
                 [--tcp-bad-lengths L,...] [--tcp-split] [--udp-short]
                 [--http-status 200] [--dump FILE] [--lifetime 120]

Standard library, and ffmpeg for the pictures. Prints "READY <port>" (the HTTP port) on stdout
once it listens on 127.0.0.1, then one line per event, flushed at once:
  PAGE <path>                  a page request (/main.html)
  HTTP <path>                  a media request of the HTTP fall-back
  CONTROL <20 hex digits>      every 10-byte message read on the control connection, in order
  PROBE <udp|tcp> <channel> <20 hex digits>   a probe request on a media port
  REPLY <code>                 a channel reply sent (3 start, 4 use TCP, 5 use HTTP, other: end)
  STREAM <udp|tcp|http> <pictures> <audio packets>   a media stream has been sent whole

Page: RemotePort (the control port) and RemoteID (--remote-id) as the device's script writes
them: `<param name=\\"RemotePort\\" VALUE=\\"<n>\\">` (backslashes and quotes as written).
  no-remote-id  leaves RemoteID out
  end-first     puts an end marker \\"> between "RemotePort" and its VALUE=\\ marker
  truncated     ends the page right behind "RemotePort VALUE=\\"

Control: the connect request (1, ID, letter, 0, 11, flags, 0) is answered with the accept reply
(2, --accept-id as 4 little-endian bytes, audio port, video port as 16-bit little-endian, flags).
The default flags are 0x10 (H.263) with 0x01 for G.722.1 or 0x02 for G.729A. Once a probe
(8, ID, channel 1 or 2) came on both media ports of the expected transport ('P' UDP, 'Q' TCP),
the next value of --channel-reply is sent (an empty list sends none); after 4 the TCP probes are
awaited again. After reply
3 the start request (6, ID) starts the media; it is answered with its own 10 bytes, as is a
force-intra request (10, ID, 9). Keep-alives (10, ID, 0) are recorded only.

Media: the pictures are --frames CIF (352x288) pictures made by ffmpeg (-c:v h263, an intra
picture every 12), each behind the Velk picture header. A Velk picture on the wire:
  00 00 | the header, most significant bit first: 100000 (the rest of the start code), year 12,
  month 4, day 5, hour 5, minute+1 6, second+1 6, frame counter 8, 2 spare, digital output 1,
  1 spare, motion windows 0-2 triggered 3 (window 0 first), digital input 1, 5 spare, picture
  size code 3 (3: 352x288, the size of the ffmpeg pictures), frame type 1 (0 intra),
  4+5+2 spare, the text "VELK<counter>" and a zero byte, 1 spare, three windows (7-bit value,
  1 = absent; window 0 is present with level 3 and the box 16,32,176,144, each stored + 1),
  closing value 1 | spare bits (1) up to the next byte | the ffmpeg picture from its third byte
  (the byte after its own 00 00) on.
So the H.263 picture is 00 00 followed by what comes behind the padded header. Spare bits are
ones, so no 00 00 80..83 or 00 00 FC appears inside a header. Picture i is dated 2010-05-01
10:30:00 + i / fps; its digital input is (i // 10) % 2, its digital output (i // 25) % 2, window 0
triggered when i % 7 == 0.
UDP and TCP media packets: an 8-byte header (byte 0: intra << 7 | hundredths, byte 1: second,
bytes 2-5: the packed date year 12, month 4, day 5, hour 5, minute 6, bytes 6-7: the packet
number, little-endian, counted per channel from 0) and up to 1,600 payload bytes; each picture
starts a packet. On TCP each packet is behind its 16-bit big-endian length (counting itself).
Audio: two packets per picture on the audio port: G.722.1 60 bytes of (number + j) & 255,
G.729A two frames, 01 + 10 bytes and 02 + 2 bytes of (number + j) & 255. --audio-gap leaves the
packet of that number out (the numbers run on).
Faults: --tcp-bad-lengths sends, on the video connection before the pictures, one packet per
length (content of length - 2 bytes of 0xEE; none for 0 and 1); --tcp-split writes every TCP
packet in pieces (the length byte by byte, the content in three); --udp-short sends a 3-byte and
an 8-byte (header only, number 0xFFFF) datagram on the video port before the pictures.
HTTP fall-back: any other path answers --http-status; 200 carries the pictures (no packet
headers) and keeps the connection open afterwards.
--dump writes the whole video stream (the pictures back to back) to FILE before READY.
"""

import argparse
import os
import socket
import struct
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peerlib  # noqa: E402

BASE_DATE = (2010, 5, 1, 10, 30, 0)
_print_lock = threading.Lock()


def emit(*parts):
    with _print_lock:
        sys.stdout.write(" ".join(str(p) for p in parts) + "\n")
        sys.stdout.flush()


class Bits:
    def __init__(self):
        self.value = 0
        self.count = 0

    def put(self, width, value):
        if value < 0 or value >= (1 << width):
            raise ValueError(f"{value} does not fit {width} bits")
        self.value = (self.value << width) | value
        self.count += width

    def pad_ones(self):
        while self.count % 8:
            self.put(1, 1)

    def bytes(self):
        assert self.count % 8 == 0
        return self.value.to_bytes(self.count // 8, "big")


def picture_time(index, fps):
    """(year, month, day, hour, minute, second, hundredths) of picture index."""
    y, mo, d, h, mi, s = BASE_DATE
    centis = index * 100 // fps
    total = s + centis // 100
    s = total % 60
    mi += total // 60
    h += mi // 60
    mi %= 60
    return y, mo, d, h, mi, s, centis % 100


def velk_header(index, fps, intra):
    y, mo, d, h, mi, s, _ = picture_time(index, fps)
    b = Bits()
    b.put(6, 0b100000)
    b.put(12, y)
    b.put(4, mo)
    b.put(5, d)
    b.put(5, h)
    b.put(6, mi + 1)
    b.put(6, s + 1)
    b.put(8, index & 0xFF)
    b.put(2, 3)
    b.put(1, (index // 25) % 2)     # digital output
    b.put(1, 1)
    b.put(3, 4 if index % 7 == 0 else 0)   # windows 0, 1, 2 in that order: window 0 triggered
    b.put(1, (index // 10) % 2)     # digital input
    b.put(5, 31)
    b.put(3, 3)                     # picture size code: 3 is 352x288 (CIF)
    b.put(1, 0 if intra else 1)
    b.put(4, 15)
    b.put(5, 31)
    b.put(2, 3)
    for c in f"VELK{index}".encode():
        b.put(8, c)
    b.put(8, 0)
    b.put(1, 1)
    b.put(7, 3 + 2)                 # window 0: level 3
    for v in (16, 32, 176, 144):
        b.put(9, v + 1)
    b.put(7, 1)                     # window 1 absent
    b.put(7, 1)                     # window 2 absent
    b.put(7, 1)                     # closing value 1
    b.pad_ones()
    return b.bytes()


def has_code(data):
    for i in range(len(data) - 2):
        if data[i] == 0 and data[i + 1] == 0 and (0x80 <= data[i + 2] <= 0x83 or data[i + 2] == 0xFC):
            return True
    return False


def h263_pictures(frames):
    """The pictures of an ffmpeg H.263 encode, each from its 00 00 8x start code on."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "clip.h263")
        peerlib.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
                     "-i", "testsrc=size=352x288:rate=25", "-frames:v", str(frames), "-c:v", "h263",
                     "-g", "12", "-f", "h263", out], 60)
        with open(out, "rb") as f:
            data = f.read()
    starts = [i for i in range(len(data) - 2)
              if data[i] == 0 and data[i + 1] == 0 and (data[i + 2] & 0xFC) == 0x80]
    starts.append(len(data))
    return [data[a:b] for a, b in zip(starts, starts[1:])]


def is_intra(picture):
    # PTYPE bit 9 (picture coding type) stands 38 bits into the picture.
    bit = 38
    return ((picture[bit // 8] >> (7 - bit % 8)) & 1) == 0


def velk_stream(frames, fps):
    """[(velk picture bytes, intra)]"""
    out = []
    for i, pic in enumerate(h263_pictures(frames)):
        intra = is_intra(pic)
        header = velk_header(i, fps, intra)
        if has_code(header[1:] + pic[2:4]):
            raise RuntimeError(f"picture {i}: a start code inside the header")
        out.append((b"\x00\x00" + header + pic[2:], intra))
    return out


def media_header(index, fps, intra, number):
    y, mo, d, h, mi, s, centis = picture_time(index, fps)
    packed = (y << 20) | (mo << 16) | (d << 11) | (h << 6) | mi
    return bytes([(0x80 if intra else 0) | centis, s]) + packed.to_bytes(4, "big") + struct.pack("<H", number)


def audio_payload(kind, number):
    if kind == "g7221":
        return bytes((number + j) & 0xFF for j in range(60))
    return (b"\x01" + bytes((number + j) & 0xFF for j in range(10)) + b"\x02" +
            bytes((number + j) & 0xFF for j in range(2)))


class Device:
    def __init__(self, args, pictures):
        self.args = args
        self.pictures = pictures
        self.accept_id = struct.pack("<I", args.accept_id & 0xFFFFFFFF)
        self.page_id = struct.pack("<I", args.remote_id & 0xFFFFFFFF)
        self.replies = [int(v, 0) for v in args.channel_reply.split(",") if v]
        self.control = peerlib.bind_tcp()
        # One port number per channel for both transports.
        self.audio_tcp, self.audio_udp = self.bind_pair()
        self.video_tcp, self.video_udp = self.bind_pair()
        self.http = peerlib.bind_tcp()
        self.lock = threading.Lock()
        self.probes = {}          # (transport, channel) -> (socket or address)
        self.probe_event = threading.Condition(self.lock)

    @staticmethod
    def bind_pair():
        for _ in range(50):
            t = peerlib.bind_tcp()
            port = t.getsockname()[1]
            try:
                u = peerlib.bind_udp(port)
                return t, u
            except OSError:
                t.close()
        raise RuntimeError("no port free for both TCP and UDP")

    # --- page and HTTP fall-back ---

    def page(self):
        port = self.control.getsockname()[1]
        rid = self.args.remote_id
        kind = self.args.page
        if kind == "truncated":
            return "<html>RemotePort VALUE=\\"
        port_param = f'<param name=\\"RemotePort\\" VALUE=\\"{port}\\">'
        if kind == "end-first":
            port_param = f'<param name=\\"RemotePort\\"><b>\\"></b><param VALUE=\\"{port}\\">'
        id_param = "" if kind == "no-remote-id" else f'<param name=\\"RemoteID\\" VALUE=\\"{rid}\\">'
        return ('<html><head><title>Velk</title></head><body><script>document.write("<object>'
                + port_param + id_param + '</object>");</script></body></html>\n')

    def serve_http(self, conn):
        with conn:
            conn.settimeout(10)
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                head += chunk
            line = head.split(b"\r\n", 1)[0].decode("latin-1").split()
            path = line[1] if len(line) > 1 else "/"
            if path == "/main.html":
                emit("PAGE", path)
                body = self.page().encode()
                conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\n\r\n"
                             % len(body) + body)
                return
            emit("HTTP", path)
            if self.args.http_status != 200:
                conn.sendall(b"HTTP/1.0 %d Refused\r\nContent-Length: 0\r\n\r\n" % self.args.http_status)
                return
            conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n")
            for pic, _ in self.pictures:
                conn.sendall(pic)
                time.sleep(1.0 / self.args.fps)
            emit("STREAM", "http", len(self.pictures), 0)
            conn.settimeout(None)
            while conn.recv(4096):
                pass

    # --- media ---

    def accept_probes(self, transport):
        """Waits for a probe on both channels of the transport; True when both came."""
        def tcp_probe(listener, channel):
            listener.settimeout(10)
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            conn.settimeout(10)
            data = recv_exact(conn, 10)
            if data is None:
                return
            emit("PROBE", "tcp", channel, data.hex())
            with self.lock:
                self.probes[("tcp", channel)] = conn
                self.probe_event.notify_all()

        def udp_probe(sock, channel):
            sock.settimeout(10)
            try:
                data, peer = sock.recvfrom(2048)
            except OSError:
                return
            emit("PROBE", "udp", channel, data.hex())
            with self.lock:
                self.probes[("udp", channel)] = peer
                self.probe_event.notify_all()

        for channel, (t, u) in ((1, (self.audio_tcp, self.audio_udp)), (2, (self.video_tcp, self.video_udp))):
            if transport == "tcp":
                threading.Thread(target=tcp_probe, args=(t, channel), daemon=True).start()
            else:
                threading.Thread(target=udp_probe, args=(u, channel), daemon=True).start()
        with self.lock:
            return self.probe_event.wait_for(
                lambda: (transport, 1) in self.probes and (transport, 2) in self.probes, timeout=10)

    def send_media(self, transport):
        args = self.args
        fps = args.fps
        if transport == "tcp":
            video = self.probes[("tcp", 2)]
            audio = self.probes[("tcp", 1)]

            def send(sock, packet):
                framed = struct.pack(">H", len(packet) + 2) + packet
                if args.tcp_split:
                    for i in range(2):
                        sock.sendall(framed[i:i + 1])
                        time.sleep(0.001)
                    body = framed[2:]
                    third = max(1, len(body) // 3)
                    for piece in (body[:third], body[third:2 * third], body[2 * third:]):
                        if piece:
                            sock.sendall(piece)
                            time.sleep(0.001)
                else:
                    sock.sendall(framed)
            send_video = lambda p: send(video, p)   # noqa: E731
            send_audio = lambda p: send(audio, p)   # noqa: E731
            for length in args.tcp_bad_lengths:
                content = b"\xEE" * max(0, length - 2)
                video.sendall(struct.pack(">H", length) + content)
                time.sleep(0.02)
        else:
            vpeer = self.probes[("udp", 2)]
            apeer = self.probes[("udp", 1)]
            send_video = lambda p: self.video_udp.sendto(p, vpeer)   # noqa: E731
            send_audio = lambda p: self.audio_udp.sendto(p, apeer)   # noqa: E731
            if args.udp_short:
                self.video_udp.sendto(b"\x01\x02\x03", vpeer)
                self.video_udp.sendto(media_header(0, fps, False, 0xFFFF), vpeer)
        vnum = 0
        anum = 0
        sent_audio = 0
        for i, (pic, intra) in enumerate(self.pictures):
            for off in range(0, len(pic), 1600):
                send_video(media_header(i, fps, intra, vnum & 0xFFFF) + pic[off:off + 1600])
                vnum += 1
            if args.audio != "none":
                for _ in range(2):
                    if anum != args.audio_gap:
                        send_audio(media_header(i, fps, True, anum & 0xFFFF) + audio_payload(args.audio, anum))
                        sent_audio += 1
                    anum += 1
            time.sleep(1.0 / fps)
        emit("STREAM", transport, len(self.pictures), sent_audio)

    # --- control ---

    def serve_control(self, conn):
        args = self.args
        with conn:
            conn.settimeout(30)
            request = recv_exact(conn, 10)
            if request is None:
                return
            emit("CONTROL", request.hex())
            if args.control_fault == "close-after-connect":
                return
            if args.control_fault == "short-accept":
                conn.sendall(b"\x02\x00\x00\x00\x00")
                time.sleep(0.2)
                return
            letter = chr(request[5])
            flags = args.accept_flags
            if flags is None:
                flags = 0x10 | {"g7221": 0x01, "g729a": 0x02, "none": 0}[args.audio]
            code = 7 if args.control_fault == "bad-accept" else 2
            accept = bytes([code]) + self.accept_id + struct.pack(
                "<HH", self.audio_tcp.getsockname()[1], self.video_tcp.getsockname()[1]) + bytes([flags])
            conn.sendall(accept)
            media = None
            if code == 2 and not (flags & 0x40) and not (flags & 0x80) and letter in "PQ":
                transport = "udp" if letter == "P" else "tcp"
                if not self.replies:
                    self.accept_probes(transport)   # recorded, never answered
                for reply in self.replies:
                    if not self.accept_probes(transport):
                        return
                    emit("REPLY", reply)
                    conn.sendall(bytes([reply]) + self.accept_id + b"\x00" * 5)
                    if reply == 4:
                        transport = "tcp"
                        continue
                    if reply == 3:
                        media = transport
                    break
            # Everything else the client writes is recorded; start and force-intra are answered.
            conn.settimeout(None)
            while True:
                message = recv_exact(conn, 10)
                if message is None:
                    return
                emit("CONTROL", message.hex())
                if message[0] == 6 or (message[0] == 10 and message[5] == 9):
                    conn.sendall(message)
                if message[0] == 6 and media is not None:
                    threading.Thread(target=self.send_media, args=(media,), daemon=True).start()
                    media = None

    def accept_loop(self, listener, handler):
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            threading.Thread(target=handler, args=(conn,), daemon=True).start()


def recv_exact(conn, n):
    data = b""
    while len(data) < n:
        try:
            chunk = conn.recv(n - len(data))
        except OSError:
            return None
        if not chunk:
            return None
        data += chunk
    return data


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--frames", type=int, default=50)
    ap.add_argument("--fps", type=int, default=25)
    ap.add_argument("--audio", choices=["g7221", "g729a", "none"], default="g7221")
    ap.add_argument("--audio-gap", type=int, default=-1)
    ap.add_argument("--accept-flags", type=lambda v: int(v, 0), default=None)
    ap.add_argument("--accept-id", type=lambda v: int(v, 0), default=0x0A0B0C0D)
    ap.add_argument("--remote-id", type=lambda v: int(v, 0), default=305419896)
    ap.add_argument("--channel-reply", default="3")
    ap.add_argument("--page", choices=["normal", "no-remote-id", "end-first", "truncated"], default="normal")
    ap.add_argument("--control-fault", choices=["none", "short-accept", "bad-accept", "close-after-connect"],
                    default="none")
    ap.add_argument("--tcp-bad-lengths", type=lambda v: [int(x, 0) for x in v.split(",") if x], default=[])
    ap.add_argument("--tcp-split", action="store_true")
    ap.add_argument("--udp-short", action="store_true")
    ap.add_argument("--http-status", type=int, default=200)
    ap.add_argument("--dump", default=None)
    peerlib.add_common_arguments(ap)
    args = ap.parse_args()
    peer = peerlib.Peer(args.lifetime)
    try:
        pictures = velk_stream(args.frames, args.fps)
    except (OSError, RuntimeError) as e:
        peerlib.fail(f"cannot make the pictures with ffmpeg: {e}")
    if args.dump:
        with open(args.dump, "wb") as f:
            f.write(b"".join(p for p, _ in pictures))
    device = Device(args, pictures)
    threading.Thread(target=device.accept_loop, args=(device.control, device.serve_control), daemon=True).start()
    threading.Thread(target=device.accept_loop, args=(device.http, device.serve_http), daemon=True).start()
    peer.ready(device.http.getsockname()[1])
    peer.wait()


if __name__ == "__main__":
    main()
