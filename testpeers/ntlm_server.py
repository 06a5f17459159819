#!/usr/bin/python3
"""NTLM-over-HTTP fixture: a connection-based handshake.

  ntlm_server.py [--user alice] [--password secret] [--domain FIXTURE] [--scheme NTLM|Negotiate]
                 [--offer-basic] [--lure-basic] [--close-after-challenge] [--cert C --key K]
                 [--lifetime 120]

Run it with /usr/bin/python3 (it needs Debian's python3-cryptography for DES; MD4 is computed
here, as OpenSSL 3 no longer offers it by default). Prints "READY <port>" once it listens on
127.0.0.1. Then, per request:
  "REQUEST <kind> conn=<n>" where kind is none, type1, type3 or bad;
  for each type-3 message "AUTH OK user=<u> domain=<d> conn=<n>" or "AUTH FAIL <why> conn=<n>";
  and last "SERVED <method> <target> auth=<scheme|none> msg=<-|1|3|bad> conn=<n> status=<code>
  result=<what>[ closed]", where result is challenge, type2, lure, ok-v1, ok-v1-ess, ok-v2,
  fail-<why> or bad, and "closed" says the server closed the connection after this answer.

Every connection is HTTP/1.1 and kept open (a request body is read by its Content-Length). A
request without credentials gets 401 with "WWW-Authenticate: <scheme>" (and with --offer-basic a
second one, 'Basic realm="fixture"', which no request passes: a Basic answer is logged and gets
401 again; with --lure-basic a type-1 message gets 401 with a bare "WWW-Authenticate: Basic", as
from a server that lures a client into sending its password); a type-1 message gets 401
with a type-2 message carrying a fresh server challenge and the target information (the domain);
a type-3 message is accepted only on the connection that carried the type-1, right after it (NTLM
authenticates the connection, not the request), and only with a response of the password to that
connection's challenge: NTLMv1 (libntlm sends it), NTLMv1 with the session-security extension, or
NTLMv2 (HMAC-MD5 over the NT hash, the upper-case user and the domain sent; the proof over the
server challenge and the client's blob). Then the request gets 200 with
"ntlm ok user=<u> domain=<d>". Every 401 carries a short body, which a client has to read before
it can send the next message on the connection. With --close-after-challenge the type-2 answer
says "Connection: close" and the server closes the connection after it. With --cert and --key
it speaks TLS.
"""

import argparse
import base64
import hashlib
import hmac
import os
import ssl
import struct
import sys
import threading

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peerlib  # noqa: E402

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


def nt_hash(password):
    return md4(password.encode("utf-16-le"))


def desl(key16, data8):
    key = key16 + b"\0" * 5
    return b"".join(des_encrypt(key[7 * i:7 * i + 7], data8) for i in range(3))


NTLMSSP_NEGOTIATE_UNICODE = 0x00000001
NTLMSSP_REQUEST_TARGET = 0x00000004
NTLMSSP_NEGOTIATE_NTLM = 0x00000200
NTLMSSP_TARGET_TYPE_DOMAIN = 0x00010000
NTLMSSP_NEGOTIATE_EXTENDED_SESSIONSECURITY = 0x00080000
NTLMSSP_NEGOTIATE_TARGET_INFO = 0x00800000


def type2_message(domain, challenge, type1_flags):
    target = domain.encode("utf-16-le")
    # Target information: MsvAvNbDomainName, then MsvAvEOL.
    info = struct.pack("<HH", 2, len(target)) + target + struct.pack("<HH", 0, 0)
    flags = (NTLMSSP_NEGOTIATE_UNICODE | NTLMSSP_REQUEST_TARGET | NTLMSSP_NEGOTIATE_NTLM |
             NTLMSSP_TARGET_TYPE_DOMAIN | NTLMSSP_NEGOTIATE_TARGET_INFO)
    flags |= type1_flags & NTLMSSP_NEGOTIATE_EXTENDED_SESSIONSECURITY
    header = 48
    return (b"NTLMSSP\0" + struct.pack("<I", 2) + struct.pack("<HHI", len(target), len(target), header) +
            struct.pack("<I", flags) + challenge + b"\0" * 8 +
            struct.pack("<HHI", len(info), len(info), header + len(target)) + target + info)


def check_response(password, user, domain, challenge, flags, lm, nt):
    """The kind of the type-3 response (v1, v1-ess, v2) and whether it proves the password."""
    key = nt_hash(password)
    if len(nt) == 24:
        if flags & NTLMSSP_NEGOTIATE_EXTENDED_SESSIONSECURITY and len(lm) == 24 and lm[8:] == b"\0" * 16:
            return "v1-ess", nt == desl(key, hashlib.md5(challenge + lm[:8]).digest()[:8])
        return "v1", nt == desl(key, challenge)
    if len(nt) > 24:
        v2_key = hmac.new(key, (user.upper() + domain).encode("utf-16-le"), "md5").digest()
        return "v2", hmac.compare_digest(hmac.new(v2_key, challenge + nt[16:], "md5").digest(), nt[:16])
    return "unknown", False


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
        # The server challenge of the type-2 this connection was last sent, until its type-3.
        self.challenge = None

    def receive(self):
        data = self.sock.recv(65536)
        if not data:
            raise EOFError
        self.buffer += data

    def read_request(self):
        """(request line, headers as (lower-case name, value) pairs), body read and dropped; None at the end."""
        try:
            while b"\r\n\r\n" not in self.buffer:
                if len(self.buffer) > 65536:
                    return None
                self.receive()
            head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
            lines = head.decode("latin-1").split("\r\n")
            headers = []
            for line in lines[1:]:
                name, _, value = line.partition(":")
                headers.append((name.strip().lower(), value.strip()))
            length = 0
            for name, value in headers:
                if name == "content-length":
                    length = int(value) if value.isdigit() else 0
            while len(self.buffer) < length:
                self.receive()
            self.buffer = self.buffer[length:]
            return lines[0], headers
        except EOFError:
            return None

    def reply(self, request_line, auth, msg, status, body, result, challenge=None, close=False):
        method, _, rest = request_line.partition(" ")
        target = rest.rpartition(" ")[0] or rest
        say(f"SERVED {method} {target} auth={auth} msg={msg} conn={self.number} status={status.split()[0]} "
            f"result={result}{' closed' if close else ''}")
        head = f"HTTP/1.1 {status}\r\nContent-Length: {len(body)}\r\n"
        for value in [challenge] if isinstance(challenge, str) else challenge or []:
            head += f"WWW-Authenticate: {value}\r\n"
        if close:
            head += "Connection: close\r\n"
        self.sock.sendall(head.encode() + b"\r\n" + body)

    def serve(self):
        scheme = self.args.scheme
        while True:
            request = self.read_request()
            if request is None:
                return
            line, headers = request
            authorization = next((value for name, value in headers if name == "authorization"), None)
            if authorization is None or not authorization.startswith(scheme + " "):
                say(f"REQUEST none conn={self.number}")
                self.challenge = None
                shown = authorization.split(" ", 1)[0] if authorization else "none"
                offered = [scheme, 'Basic realm="fixture"'] if self.args.offer_basic else scheme
                self.reply(line, shown, "-", "401 Unauthorized", b"credentials needed\n", "challenge", offered)
                continue
            try:
                message = base64.b64decode(authorization[len(scheme) + 1:], validate=True)
                kind = struct.unpack_from("<I", message, 8)[0] if message[:8] == b"NTLMSSP\0" else 0
            except (ValueError, struct.error):
                kind = 0
            if kind == 1 and self.args.lure_basic:
                say(f"REQUEST type1 conn={self.number}")
                self.reply(line, scheme, "1", "401 Unauthorized", b"try basic\n", "lure", "Basic")
                continue
            if kind == 1:
                say(f"REQUEST type1 conn={self.number}")
                flags = struct.unpack_from("<I", message, 12)[0] if len(message) >= 16 else 0
                self.challenge = os.urandom(8)
                token = base64.b64encode(type2_message(self.args.domain, self.challenge, flags)).decode()
                close = self.args.close_after_challenge
                self.reply(line, scheme, "1", "401 Unauthorized", b"go on\n", "type2", f"{scheme} {token}", close)
                if close:
                    return
                continue
            if kind != 3:
                say(f"REQUEST bad conn={self.number}")
                self.challenge = None
                self.reply(line, scheme, "bad", "400 Bad Request", b"not an NTLM message\n", "bad")
                continue
            say(f"REQUEST type3 conn={self.number}")
            challenge, self.challenge = self.challenge, None
            if challenge is None:
                say(f"AUTH FAIL other-connection conn={self.number}")
                self.reply(line, scheme, "3", "401 Unauthorized", b"the handshake began on another connection\n",
                           "fail-other-connection", scheme)
                continue
            try:
                lm, nt = field(message, 12), field(message, 20)
                flags = struct.unpack_from("<I", message, 60)[0] if len(message) >= 64 else 1
                decode = (lambda b: b.decode("utf-16-le")) if flags & 1 else (lambda b: b.decode("latin-1"))
                domain, user = decode(field(message, 28)), decode(field(message, 36))
            except (ValueError, struct.error, UnicodeDecodeError):
                say(f"AUTH FAIL malformed conn={self.number}")
                self.reply(line, scheme, "3", "401 Unauthorized", b"malformed type-3\n", "fail-malformed", scheme)
                continue
            version, proven = check_response(self.args.password, user, domain, challenge, flags, lm, nt)
            if user.lower() != self.args.user.lower() or not proven:
                say(f"AUTH FAIL bad-response conn={self.number}")
                self.reply(line, scheme, "3", "401 Unauthorized", b"wrong credentials\n",
                           f"fail-bad-response-{version}", scheme)
                continue
            say(f"AUTH OK user={user} domain={domain} conn={self.number}")
            self.reply(line, scheme, "3", "200 OK", f"ntlm ok user={user} domain={domain}\n".encode(),
                       f"ok-{version}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--user", default="alice")
    ap.add_argument("--password", default="secret")
    ap.add_argument("--domain", default="FIXTURE", help="the target name of the type-2 message")
    ap.add_argument("--scheme", choices=("NTLM", "Negotiate"), default="NTLM")
    ap.add_argument("--offer-basic", action="store_true", help="offer Basic too, which always fails")
    ap.add_argument("--lure-basic", action="store_true",
                    help="answer a type-1 message with a bare Basic challenge")
    ap.add_argument("--close-after-challenge", action="store_true",
                    help="close the connection after each type-2 answer")
    ap.add_argument("--cert", help="speak TLS with this certificate (PEM)")
    ap.add_argument("--key", help="the certificate's key (PEM)")
    peerlib.add_common_arguments(ap)
    args = ap.parse_args()
    # Known answers, so that a broken digest or cipher here cannot pass for a broken client.
    if md4(b"abc").hex() != "a448017aaf21d8525fc10ae87aa6729d":
        peerlib.fail("MD4 self-check failed")
    try:
        desl(nt_hash("x"), b"\0" * 8)
    except ImportError:
        peerlib.fail("python3-cryptography is missing (Debian package python3-cryptography)")
    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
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
                    if context is not None:
                        h.sock.settimeout(10)
                        h.sock = context.wrap_socket(h.sock, server_side=True)
                        h.sock.settimeout(None)
                    h.serve()
                except (OSError, ssl.SSLError, ValueError):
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
