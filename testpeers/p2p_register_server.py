#!/usr/bin/python3
"""Register-server test peer: takes one sealed request per connection and answers it with a
sealed JSON reply, over TLS (with --cert and --key) or plain TCP.

  /usr/bin/python3 p2p_register_server.py --replies FILE --key-file FILE [--cert PEM --key PEM]
      [--port 0] [--mode MODE] [--bytes N] [--request-log FILE] [--lifetime 120]

--replies is a JSON object from request names ("Get camera info", "Get p2pserver list") to the
reply: an object is sent as JSON, a string is sent as that text (which need not be JSON).
--key-file holds the 64 hex digits of the shared key. Frames are sealed and opened with
p2pframe.py, written apart from the client.

Modes, to misbehave on demand:
  normal        the whole reply frame, then a close
  close-after   the first --bytes bytes of the reply frame, then a close
  length        the reply frame with --bytes as its length word, then a close
  non-hex       a frame of 64 characters that are not hex digits
  bad-padding   a frame of two cipher blocks whose padding is not PKCS#7
  silent        reads the request and never answers (until the client goes)
  late          the whole reply frame --bytes milliseconds after the request, then a close

Every request it opened is appended to --request-log as one line of JSON (and to stderr).
Prints "READY <port>" once it listens.
"""

import argparse
import json
import os
import socket
import ssl
import struct
import sys
import threading
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import p2pframe  # noqa: E402
import peerlib  # noqa: E402

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes  # noqa: E402


def read_request(conn):
    data = b""
    while True:
        if len(data) >= 4:
            (length,) = struct.unpack(">I", data[:4])
            if len(data) >= 4 + length:
                return data
        chunk = conn.recv(4096)
        if not chunk:
            return data
        data += chunk


def badly_padded(key_hex):
    key = bytes.fromhex(key_hex)
    encryptor = Cipher(algorithms.AES(key), modes.CBC(key[:16])).encryptor()
    cipher = encryptor.update(b"{\"response\":\"Success\"}" + b"\x00" * 10) + encryptor.finalize()
    return p2pframe.frame(cipher.hex().upper().encode("ascii"))


def reply_frame(args, replies, request):
    if args.mode == "non-hex":
        return p2pframe.frame(b"ZZ" * 32)
    if args.mode == "bad-padding":
        return badly_padded(args.shared_key)
    reply = replies.get(request.get("request"), {"response": "Invalid request"})
    plain = reply.encode("utf-8") if isinstance(reply, str) else json.dumps(reply, separators=(",", ":")).encode("utf-8")
    sealed = p2pframe.seal(plain, args.shared_key)
    if args.mode == "close-after":
        return sealed[:args.bytes]
    if args.mode == "length":
        return struct.pack(">I", args.bytes) + sealed[4:]
    return sealed


def serve(raw, args, context, replies, log_lock, peer):
    conn = raw
    try:
        if context is not None:
            conn = context.wrap_socket(raw, server_side=True)
        data = read_request(conn)
        try:
            plain, _ = p2pframe.open_frame(data, args.shared_key)
            request = json.loads(plain)
        except (ValueError, UnicodeDecodeError) as e:
            peerlib.log(f"unreadable request of {len(data)} bytes: {e}")
            return
        line = json.dumps(request, separators=(",", ":"))
        peerlib.log("request", line)
        if args.request_log:
            with log_lock, open(args.request_log, "a", encoding="utf-8") as out:
                out.write(line + "\n")
        if args.mode == "silent":
            while not peer.stopping and conn.recv(4096):
                pass
            return
        if args.mode == "late":
            time.sleep(args.bytes / 1000.0)
        conn.sendall(reply_frame(args, replies, request))
    except (OSError, ssl.SSLError) as e:
        peerlib.log(f"connection ended: {e!r}")
    except Exception as e:  # a fault of the peer itself: shown in the test's failure text
        peerlib.log(f"peer fault: {e!r}")
    finally:
        try:
            conn.close()
        except OSError:
            pass


def main():
    ap = argparse.ArgumentParser()
    peerlib.add_common_arguments(ap)
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--replies", required=True)
    ap.add_argument("--key-file", required=True)
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--mode", default="normal",
                    choices=["normal", "close-after", "length", "non-hex", "bad-padding", "silent", "late"])
    ap.add_argument("--bytes", type=int, default=0)
    ap.add_argument("--request-log")
    args = ap.parse_args()
    peer = peerlib.Peer(args.lifetime)
    with open(args.key_file, encoding="ascii") as f:
        args.shared_key = f.read().strip()
    with open(args.replies, encoding="utf-8") as f:
        replies = json.load(f)
    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
    listener = peerlib.bind_tcp(args.port)
    log_lock = threading.Lock()

    def accept_loop():
        while True:
            try:
                raw, _ = listener.accept()
            except OSError:
                return
            threading.Thread(target=serve, args=(raw, args, context, replies, log_lock, peer), daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    peer.ready(listener.getsockname()[1])
    peer.wait()


if __name__ == "__main__":
    main()
