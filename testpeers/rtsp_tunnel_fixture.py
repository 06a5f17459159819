#!/usr/bin/python3
"""RTSP-over-HTTP tunnel fixture: a scripted device that serves the tunnel (a GET whose reply
body carries RTSP replies and interleaved data, a POST whose body carries Base64 requests) and
misbehaves as a scenario says, for the tests of the client's tunnel mode.

  /usr/bin/python3 rtsp_tunnel_fixture.py --scenario NAME [--lifetime 60]

Scenarios:
  stream          a whole session; after the PLAY reply a scripted set of interleaved frames
                  cut at the tunnel's read size (1600) and around it, split across writes, one
                  on an unknown channel; OPTIONS is refused with 551 and streaming goes on;
                  TEARDOWN is answered 200
  get401 get503 get404 get400   the GET refused with that status (401 offers Basic, refused again)
  post401 post503 post404 the POST refused with that status (a reply on the POST connection, then close)
  describe401ntlm         DESCRIBE answered 401 with only an NTLM challenge
  describe401-KIND        DESCRIBE answered 401 with a Digest challenge no client can answer
                          (KIND: bignonce, algorithm, authint; see peerlib)
  describe503 describe404 DESCRIBE refused with that status
  setup461                SETUP refused with 461
  play454                 PLAY refused with 454

Prints "READY <port>", then one line "REQUEST <METHOD>" per RTSP request decoded from the POST
half and "FRAMES SENT" once the scripted frames are out.
"""

import argparse
import base64
import os
import socket
import sys
import threading
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peerlib  # noqa: E402

SDP = ("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=fixture\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n"
       "a=control:*\r\na=range:npt=now-\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
       "a=control:stream=0\r\n")

# Payload sizes of the scripted frames, in order (channel 0), and how each is written:
# "whole" one write; "split:N" the first N bytes, a pause, the rest.
FRAMES = [
    (100, "with-play-reply"),  # in the same write as the PLAY reply
    (1596, "whole"),           # 1600 bytes with its prefix: one tunnel read
    (1597, "whole"),           # 1601 bytes: a read of 1600 and a read of 1
    (700, "split:2"),          # its prefix cut after 2 bytes
    (900, "split:300"),        # cut inside the payload
    (5000, "whole"),           # several reads
]
UNKNOWN_CHANNEL = 9
AFTER_REFUSAL = 321  # sent after the refused OPTIONS


def rtp(payload_size, seq):
    header = bytes([0x80, 96, (seq >> 8) & 0xFF, seq & 0xFF, 0, 0, 0, seq & 0xFF, 0, 0, 0, 1])
    body = header + bytes((i * 7 + seq) & 0xFF for i in range(payload_size - len(header)))
    return body


def frame(channel, payload):
    return b"$" + bytes([channel, len(payload) >> 8, len(payload) & 0xFF]) + payload


def reply(status, cseq, extra="", body=""):
    reason = {200: "OK", 401: "Unauthorized", 404: "Not Found", 454: "Session Not Found",
              461: "Unsupported Transport", 503: "Service Unavailable", 551: "Option not supported"}[status]
    text = f"RTSP/1.0 {status} {reason}\r\nCSeq: {cseq}\r\n{extra}"
    if body:
        text += f"Content-Type: application/sdp\r\nContent-Length: {len(body)}\r\n"
    return (text + "\r\n" + body).encode()


class Fixture:
    def __init__(self, scenario):
        self.scenario = scenario
        self.get_sock = None
        self.get_ready = threading.Event()
        self.lock = threading.Lock()

    def out(self, line):
        with self.lock:
            peerlib.say(line)

    def handle(self, conn):
        head = b""
        while b"\r\n\r\n" not in head:
            data = conn.recv(4096)
            if not data:
                conn.close()
                return
            head += data
        header, _, rest = head.partition(b"\r\n\r\n")
        first = header.split(b"\r\n", 1)[0]
        if first.startswith(b"GET "):
            self.on_get(conn, header)
        elif first.startswith(b"POST "):
            self.on_post(conn, rest)
        else:
            conn.close()

    def on_get(self, conn, header):
        refusals = {"get401": (401, "Unauthorized", 'WWW-Authenticate: Basic realm="fixture"\r\n'),
                    "get503": (503, "Service Unavailable", ""), "get404": (404, "Not Found", ""),
                    "get400": (400, "Bad Request", "")}
        if self.scenario in refusals:
            status, reason, extra = refusals[self.scenario]
            conn.sendall(f"HTTP/1.0 {status} {reason}\r\n{extra}Content-Length: 0\r\n\r\n".encode())
            conn.close()
            return
        conn.sendall(b"HTTP/1.0 200 OK\r\nServer: fixture\r\nConnection: close\r\n"
                     b"Cache-Control: no-store\r\nContent-Type: application/x-rtsp-tunnelled\r\n\r\n")
        self.get_sock = conn
        self.get_ready.set()

    def on_post(self, conn, rest):
        self.get_ready.wait(5)
        refusals = {"post401": (401, "Unauthorized"), "post404": (404, "Not Found"),
                    "post503": (503, "Service Unavailable")}
        if self.scenario in refusals:
            status, reason = refusals[self.scenario]
            conn.sendall(f"HTTP/1.0 {status} {reason}\r\nContent-Length: 0\r\n\r\n".encode())
            conn.close()
            return
        text = rest
        decoded = b""
        while True:
            usable = len(text) - len(text) % 4
            for i in range(0, usable, 4):
                decoded += base64.b64decode(text[i:i + 4])
            text = text[usable:]
            decoded = self.take_requests(decoded)
            try:
                data = conn.recv(4096)
            except OSError:
                return
            if not data:
                return
            text += data

    def take_requests(self, decoded):
        while decoded:
            if decoded[:1] == b"$":
                if len(decoded) < 4:
                    return decoded
                length = 4 + (decoded[2] << 8 | decoded[3])
                if len(decoded) < length:
                    return decoded
                decoded = decoded[length:]  # a receiver report
                continue
            end = decoded.find(b"\r\n\r\n")
            if end < 0:
                return decoded
            self.on_request(decoded[:end].decode("latin-1"))
            decoded = decoded[end + 4:]
        return decoded

    def send(self, data):
        try:
            self.get_sock.sendall(data)
        except OSError:
            pass

    def on_request(self, text):
        method = text.split(" ", 1)[0]
        cseq = 0
        for line in text.split("\r\n"):
            if line.lower().startswith("cseq:"):
                cseq = int(line.split(":", 1)[1])
        self.out(f"REQUEST {method}")
        s = self.scenario
        if method == "DESCRIBE":
            if s == "describe401ntlm":
                self.send(reply(401, cseq, "WWW-Authenticate: NTLM\r\n"))
            elif s.startswith("describe401-"):
                challenge = peerlib.UNUSABLE_DIGEST_CHALLENGES[s[len("describe401-"):]]
                self.send(reply(401, cseq, f"WWW-Authenticate: {challenge}\r\n"))
            elif s == "describe503":
                self.send(reply(503, cseq))
            elif s == "describe404":
                self.send(reply(404, cseq))
            else:
                self.send(reply(200, cseq, "Content-Base: rtsp://127.0.0.1/live/\r\n", SDP))
        elif method == "SETUP":
            if s == "setup461":
                self.send(reply(461, cseq))
            else:
                self.send(reply(200, cseq, "Session: 4711\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"))
        elif method == "PLAY":
            if s == "play454":
                self.send(reply(454, cseq))
            elif s == "stream":
                threading.Thread(target=self.stream, args=(cseq,), daemon=True).start()
        elif method == "OPTIONS":
            self.send(reply(551, cseq))
            time.sleep(0.05)
            self.send(frame(0, rtp(AFTER_REFUSAL, 100)))
        elif method == "TEARDOWN":
            self.send(reply(200, cseq, "Session: 4711\r\n"))

    def stream(self, cseq):
        seq = 1
        for size, how in FRAMES:
            data = frame(0, rtp(size, seq))
            seq += 1
            if how == "with-play-reply":
                self.send(reply(200, cseq, "Session: 4711\r\nRange: npt=now-\r\n") + data)
            elif how.startswith("split:"):
                cut = int(how.split(":")[1])
                self.send(data[:cut])
                time.sleep(0.1)
                self.send(data[cut:])
            else:
                self.send(data)
            time.sleep(0.1)  # one write per tunnel read
        self.send(frame(UNKNOWN_CHANNEL, rtp(50, 99)))
        self.out("FRAMES SENT")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--scenario", required=True)
    peerlib.add_common_arguments(ap)
    args = ap.parse_args()
    peer = peerlib.Peer(args.lifetime)
    fixture = Fixture(args.scenario)
    listener = peerlib.bind_tcp(0)
    peer.set_on_stop(lambda: listener.shutdown(socket.SHUT_RDWR))
    peer.ready(listener.getsockname()[1])
    while not peer.stopping:
        try:
            conn, _ = listener.accept()
        except OSError:
            break
        threading.Thread(target=fixture.handle, args=(conn,), daemon=True).start()
    listener.close()


if __name__ == "__main__":
    main()
