#!/usr/bin/python3
"""NTLM-over-HTTP fixture: a connection-based handshake with a fixed challenge.

  ntlm_server.py [--user alice] [--password secret] [--scheme NTLM|Negotiate] [--lifetime 120]

Run it with /usr/bin/python3 (it needs Debian's python3-cryptography for DES; MD4 is computed
here, as OpenSSL 3 no longer offers it by default). Prints "READY <port>" once it listens on
127.0.0.1, then one line per request: "REQUEST <kind> conn=<n>" where kind is none, type1 or
type3, and for each type-3 message "AUTH OK user=<u> domain=<d> conn=<n>" or
"AUTH FAIL <why> conn=<n>".

Every connection is HTTP/1.1 and kept open. A request without credentials gets 401 with
"WWW-Authenticate: <scheme>"; a type-1 message gets 401 with a type-2 message whose server
challenge is always 01 23 45 67 89 ab cd ef; a type-3 message is accepted only on the connection
that carried the type-1 (NTLM authenticates the connection, not the request), and only with the
NTLMv1 response of the password to that challenge (libntlm sends NTLMv1). Then GET answers 200 with
"ntlm ok user=<u> domain=<d>". Every 401 carries a short body, which a client has to read before
it can send the next message on the connection.
"""

import argparse
import base64
import os
import struct
import sys
import threading

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peerlib  # noqa: E402

CHALLENGE = bytes.fromhex("0123456789abcdef")
_print_lock = threading.Lock()


def say(line):
    with _print_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def md4(data):
    """MD4 (RFC 1320)."""
    mask = 0xFFFFFFFF

    def rol(v, s):
        v &= mask
        return ((v << s) | (v >> (32 - s))) & mask

    message = bytearray(data)
    bit_length = (8 * len(data)) & 0xFFFFFFFFFFFFFFFF
    message.append(0x80)
    while len(message) % 64 != 56:
        message.append(0)
    message += struct.pack("<Q", bit_length)
    h = [0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476]
    rounds = (
        (lambda x, y, z: (x & y) | (~x & z), 0, (0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15), (3, 7, 11, 19)),
        (lambda x, y, z: (x & y) | (x & z) | (y & z), 0x5A827999,
         (0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15), (3, 5, 9, 13)),
        (lambda x, y, z: x ^ y ^ z, 0x6ED9EBA1, (0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15), (3, 9, 11, 15)),
    )
    for offset in range(0, len(message), 64):
        x = struct.unpack("<16I", message[offset:offset + 64])
        a, b, c, d = h
        for function, constant, order, shifts in rounds:
            for i, k in enumerate(order):
                s = shifts[i % 4]
                if i % 4 == 0:
                    a = rol(a + function(b, c, d) + x[k] + constant, s)
                elif i % 4 == 1:
                    d = rol(d + function(a, b, c) + x[k] + constant, s)
                elif i % 4 == 2:
                    c = rol(c + function(d, a, b) + x[k] + constant, s)
                else:
                    b = rol(b + function(c, d, a) + x[k] + constant, s)
        h = [(v + w) & mask for v, w in zip(h, (a, b, c, d))]
    return struct.pack("<4I", *h)


def des_encrypt(key7, block):
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    k = int.from_bytes(key7, "big")
    key = bytearray()
    for i in range(8):
        b = ((k >> (49 - 7 * i)) & 0x7F) << 1
        key.append(b | (bin(b).count("1") + 1) % 2)  # odd parity
    encryptor = Cipher(algorithms.TripleDES(bytes(key)), modes.ECB()).encryptor()
    return encryptor.update(block) + encryptor.finalize()


def ntlm_v1_response(password):
    key = md4(password.encode("utf-16-le")) + b"\0" * 5
    return b"".join(des_encrypt(key[7 * i:7 * i + 7], CHALLENGE) for i in range(3))


def type2_message(domain):
    target = domain.encode("utf-16-le")
    flags = 0x00000001 | 0x00000004 | 0x00000200 | 0x00010000  # UNICODE|REQUEST_TARGET|NTLM|TARGET_TYPE_DOMAIN
    return (b"NTLMSSP\0" + struct.pack("<I", 2) + struct.pack("<HHI", len(target), len(target), 40) +
            struct.pack("<I", flags) + CHALLENGE + b"\0" * 8 + target)


def field(message, offset):
    length, _, start = struct.unpack_from("<HHI", message, offset)
    if start + length > len(message):
        raise ValueError("field outside the message")
    return message[start:start + length]


class Handler:
    def __init__(self, sock, number, args):
        self.sock = sock
        self.number = number
        self.args = args
        self.buffer = b""
        self.type1_seen = False

    def read_request(self):
        while b"\r\n\r\n" not in self.buffer:
            data = self.sock.recv(65536)
            if not data:
                return None
            self.buffer += data
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        return head.decode("latin-1")

    def reply(self, status, body, challenge=None):
        head = f"HTTP/1.1 {status}\r\nContent-Length: {len(body)}\r\n"
        if challenge is not None:
            head += f"WWW-Authenticate: {challenge}\r\n"
        self.sock.sendall(head.encode() + b"\r\n" + body)

    def serve(self):
        scheme = self.args.scheme
        while True:
            head = self.read_request()
            if head is None:
                return
            authorization = None
            for line in head.split("\r\n")[1:]:
                name, _, value = line.partition(":")
                if name.strip().lower() == "authorization":
                    authorization = value.strip()
            if authorization is None or not authorization.startswith(scheme + " "):
                say(f"REQUEST none conn={self.number}")
                self.reply("401 Unauthorized", b"credentials needed\n", scheme)
                continue
            try:
                message = base64.b64decode(authorization[len(scheme) + 1:], validate=True)
                kind = struct.unpack_from("<I", message, 8)[0] if message[:8] == b"NTLMSSP\0" else 0
            except (ValueError, struct.error):
                kind = 0
            if kind == 1:
                say(f"REQUEST type1 conn={self.number}")
                self.type1_seen = True
                challenge = base64.b64encode(type2_message("FIXTURE")).decode()
                self.reply("401 Unauthorized", b"go on\n", f"{scheme} {challenge}")
                continue
            if kind != 3:
                say(f"REQUEST bad conn={self.number}")
                self.reply("400 Bad Request", b"not an NTLM message\n")
                continue
            say(f"REQUEST type3 conn={self.number}")
            if not self.type1_seen:
                say(f"AUTH FAIL other-connection conn={self.number}")
                self.reply("401 Unauthorized", b"the handshake began on another connection\n", scheme)
                continue
            self.type1_seen = False
            try:
                nt = field(message, 20)
                flags = struct.unpack_from("<I", message, 60)[0] if len(message) >= 64 else 1
                decode = (lambda b: b.decode("utf-16-le")) if flags & 1 else (lambda b: b.decode("latin-1"))
                domain, user = decode(field(message, 28)), decode(field(message, 36))
            except (ValueError, struct.error, UnicodeDecodeError):
                say(f"AUTH FAIL malformed conn={self.number}")
                self.reply("401 Unauthorized", b"malformed type-3\n", scheme)
                continue
            if user.lower() != self.args.user.lower() or nt != ntlm_v1_response(self.args.password):
                say(f"AUTH FAIL bad-response conn={self.number}")
                self.reply("401 Unauthorized", b"wrong credentials\n", scheme)
                continue
            say(f"AUTH OK user={user} domain={domain} conn={self.number}")
            self.reply("200 OK", f"ntlm ok user={user} domain={domain}\n".encode())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--user", default="alice")
    ap.add_argument("--password", default="secret")
    ap.add_argument("--scheme", choices=("NTLM", "Negotiate"), default="NTLM")
    peerlib.add_common_arguments(ap)
    args = ap.parse_args()
    # Known answers, so that a broken digest or cipher here cannot pass for a broken client.
    if md4(b"abc").hex() != "a448017aaf21d8525fc10ae87aa6729d":
        peerlib.fail("MD4 self-check failed")
    try:
        ntlm_v1_response("x")
    except ImportError:
        peerlib.fail("python3-cryptography is missing (Debian package python3-cryptography)")
    peer = peerlib.Peer(args.lifetime)
    listener = peerlib.bind_tcp(backlog=32)
    counter = [0]

    def accept_loop():
        while True:
            try:
                sock, _ = listener.accept()
            except OSError:
                return
            counter[0] += 1
            handler = Handler(sock, counter[0], args)

            def run(h=handler):
                try:
                    h.serve()
                except OSError:
                    pass
                finally:
                    h.sock.close()

            threading.Thread(target=run, daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    peer.ready(listener.getsockname()[1])
    peer.wait()
    os._exit(0)


if __name__ == "__main__":
    main()
