#!/usr/bin/python3
"""The SIP side of cameras for talk: a user agent on 127.0.0.1 that answers every call it gets,
on one or more UDP ports, for as long as it runs.

  sip_camera.py [--port N]... [--accounts FILE] [--idle 120] [--lifetime 120]

--port: a UDP port to serve (0, the default when none is given: a free one); repeat it for one
port per camera. --accounts: a JSON file {"<port>": {"user": U, "password": P}}; an INVITE to
a port listed there is challenged with Digest (MD5, no qop, as a camera does) and needs those
credentials (wrong ones: 403); a port not listed takes any INVITE. A file rather than arguments,
so that no password shows in a process list or in a failed start's message.

What it answers, per port and for any number of calls one after another or at once:
  OPTIONS            200 (Via with "received" and "rport")
  INVITE             401 challenge (accounts), then 100 and 200 with an SDP answer: PCMU,
                     recvonly, c=127.0.0.1 and a new RTP port per call; the 200 is sent again
                     until the ACK; a repeated INVITE gets the last answer again; an offer
                     without audio gets 488, and 503 when no RTP port can be had
  ACK                confirms the call
  INFO               200 within a call (the caller's keep-alive), 481 for no call
  BYE                200 within a call, 481 for no call
  CANCEL             200 (the INVITE is answered at once, so there is nothing left to stop)
  anything else      405 (501 for a method it does not know)
A datagram that is no SIP request is logged on stderr and dropped. A call nobody keeps alive
(no RTP, INFO or BYE for --idle seconds) is forgotten.

Before READY it prints "PORTS <port> <port>...", then "READY <first port>". One line per event
on stdout after that, with the port the request came to and its Call-ID, each printed before the
answer it goes with is sent:
  OPTIONS <port> <call-id>
  CHALLENGE <port> <call-id>            401 sent
  REFUSED <port> <call-id> user=<name>  wrong credentials: 403
  CALL <port> <call-id> user=<name|-> rtp=<port>   200 with the SDP answer sent
  UP <port> <call-id>                   the ACK of the 200
  AUDIO <port> <call-id> pt=<n>         the call's first RTP packet (payload type n)
  KEEPALIVE <port> <call-id>            an INFO answered 200
  BYE <port> <call-id> packets=<n>      the call ended; n RTP packets received in it
  IDLE <port> <call-id> packets=<n>     forgotten after --idle seconds without traffic
"""

import argparse
import hashlib
import json
import os
import re
import secrets
import selectors
import socket
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peerlib  # noqa: E402

REALM = "sip-camera"
T1 = 0.5            # the first interval of 200 retransmissions
T2 = 4.0            # the longest one
ACK_WAIT = 32.0     # a 200 nobody acknowledges is given up after this long
ANSWERS_KEPT = 64.0  # seconds a transaction's last answer is kept for repeats
MAX_NONCES = 4096
COMPACT = {"v": "via", "f": "from", "t": "to", "i": "call-id", "m": "contact", "l": "content-length",
           "c": "content-type", "k": "supported", "s": "subject", "e": "content-encoding"}
KNOWN = {"INVITE", "ACK", "OPTIONS", "BYE", "CANCEL", "REGISTER", "INFO", "PRACK", "SUBSCRIBE", "NOTIFY",
         "UPDATE", "MESSAGE", "REFER", "PUBLISH"}


class BadMessage(Exception):
    pass


class Request:
    def __init__(self, data):
        head, sep, body = data.partition(b"\r\n\r\n")
        if not sep:
            head, sep, body = data.partition(b"\n\n")
        try:
            text = head.decode("utf-8")
        except UnicodeDecodeError as e:
            raise BadMessage("not UTF-8") from e
        lines = text.replace("\r\n", "\n").split("\n")
        parts = lines[0].split(" ")
        if len(parts) != 3 or parts[2] != "SIP/2.0":
            raise BadMessage(f"not a SIP request line: {lines[0][:80]!r}")
        self.method, self.uri = parts[0], parts[1]
        if not re.fullmatch(r"[A-Za-z]{1,32}", self.method):
            raise BadMessage("bad method")
        self.headers = []  # (lower-case name, value) in order, folded lines joined
        for line in lines[1:]:
            if line[:1] in (" ", "\t") and self.headers:
                name, value = self.headers[-1]
                self.headers[-1] = (name, value + " " + line.strip())
                continue
            name, colon, value = line.partition(":")
            if not colon or not name.strip():
                raise BadMessage(f"bad header line: {line[:80]!r}")
            name = name.strip().lower()
            self.headers.append((COMPACT.get(name, name), value.strip()))
        for needed in ("via", "from", "to", "call-id", "cseq"):
            if self.first(needed) is None:
                raise BadMessage(f"no {needed} header")
        cseq = self.first("cseq").split()
        if len(cseq) != 2 or not cseq[0].isdigit():
            raise BadMessage("bad CSeq")
        self.cseq = int(cseq[0])
        self.cseq_method = cseq[1]
        self.call_id = self.first("call-id")
        self.body = body
        branch = re.search(r";\s*branch=([^;,\s]+)", self.first("via"))
        self.branch = branch.group(1) if branch else ""

    def first(self, name):
        for n, v in self.headers:
            if n == name:
                return v
        return None

    def all(self, name):
        return [v for n, v in self.headers if n == name]


def tag_of(value):
    found = re.search(r";\s*tag=([^;\s]+)", value)
    return found.group(1) if found else None


def digest_fields(value):
    if not value.lower().startswith("digest "):
        return None
    fields = {}
    for m in re.finditer(r'([A-Za-z-]+)\s*=\s*("([^"]*)"|[^,\s]+)', value[7:]):
        fields[m.group(1).lower()] = m.group(3) if m.group(3) is not None else m.group(2)
    return fields


def md5(text):
    return hashlib.md5(text.encode("utf-8")).hexdigest()


class Call:
    def __init__(self, port, call_id, local_tag, rtp):
        self.port = port
        self.call_id = call_id
        self.local_tag = local_tag
        self.rtp = rtp                  # the call's RTP socket
        self.packets = 0
        self.confirmed = False
        self.ok = None                  # (bytes, address) of the 200 until its ACK
        self.next_send = 0.0
        self.interval = T1
        self.give_up = 0.0
        self.last_seen = time.monotonic()


class Camera:
    def __init__(self, ports, accounts, idle):
        self.selector = selectors.DefaultSelector()
        self.sockets = {}          # port -> socket
        self.accounts = accounts   # port -> (user, password)
        self.idle = idle
        self.calls = {}            # (port, call-id) -> Call
        self.answers = {}          # (port, call-id, branch, cseq, method) -> (bytes, address, expiry)
        self.nonces = {}           # nonce -> expiry
        for port in ports:
            sock = peerlib.bind_udp(port)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
            bound = sock.getsockname()[1]
            self.sockets[bound] = sock
            self.selector.register(sock, selectors.EVENT_READ, ("sip", bound))

    def say(self, line):
        sys.stdout.write(line + "\n")
        sys.stdout.flush()

    # ---- the loop ---------------------------------------------------------------------------

    def run(self, peer):
        while not peer.stopping:
            for key, _ in self.selector.select(timeout=0.1):
                kind, what = key.data
                try:
                    data, source = key.fileobj.recvfrom(65536)
                except OSError:
                    continue
                try:
                    if kind == "sip":
                        self.on_datagram(what, data, source)
                    else:
                        self.on_rtp(what, data)
                except Exception as e:  # noqa: BLE001 - one odd datagram must not end the run's talk
                    peerlib.log(f"port {what if kind == 'sip' else what.port}: a datagram was not handled: {e!r}")
            self.on_timers()

    def on_datagram(self, port, data, source):
        if not data.strip():
            return  # a keep-alive of the transport (CRLF): nothing to answer
        if data.startswith(b"SIP/2.0 "):
            return  # a response: this side sends no requests
        try:
            request = Request(data)
        except BadMessage as e:
            peerlib.log(f"port {port}: dropped a datagram from {source[0]}:{source[1]}: {e}")
            return
        key = (port, request.call_id, request.branch, request.cseq, request.method)
        kept = self.answers.get(key)
        if kept is not None and request.method != "ACK":
            self.send(port, kept[0], kept[1])  # a repeat: the same answer again
            return
        handler = getattr(self, "on_" + request.method.lower(), None)
        if request.method == "ACK":
            self.on_ack(port, request)
        elif handler is not None and request.method in ("INVITE", "OPTIONS", "INFO", "BYE", "CANCEL"):
            handler(port, request, source, key)
        elif request.method in KNOWN:
            self.answer(port, request, source, key, 405, "Method Not Allowed",
                        ["Allow: INVITE, ACK, CANCEL, BYE, OPTIONS, INFO"])
        else:
            self.answer(port, request, source, key, 501, "Not Implemented")

    def on_rtp(self, call, data):
        if len(data) < 12 or data[0] >> 6 != 2:
            return
        call.last_seen = time.monotonic()
        call.packets += 1
        if call.packets == 1:
            self.say(f"AUDIO {call.port} {call.call_id} pt={data[1] & 0x7F}")

    def on_timers(self):
        now = time.monotonic()
        for call in list(self.calls.values()):
            if call.ok is not None and not call.confirmed:
                if now >= call.give_up:
                    peerlib.log(f"port {call.port}: no ACK for call {call.call_id}; dropped")
                    self.end(call)
                    continue
                if now >= call.next_send:
                    self.send(call.port, *call.ok)
                    call.interval = min(call.interval * 2, T2)
                    call.next_send = now + call.interval
            elif call.confirmed and now - call.last_seen > self.idle:
                self.say(f"IDLE {call.port} {call.call_id} packets={call.packets}")
                self.end(call)
        for key in [k for k, v in self.answers.items() if v[2] < now]:
            del self.answers[key]
        for nonce in [n for n, expiry in self.nonces.items() if expiry < now]:
            del self.nonces[nonce]

    # ---- requests ---------------------------------------------------------------------------

    def on_options(self, port, request, source, key):
        self.say(f"OPTIONS {port} {request.call_id}")
        self.answer(port, request, source, key, 200, "OK",
                    ["Allow: INVITE, ACK, CANCEL, BYE, OPTIONS, INFO", "Accept: application/sdp"])

    def on_invite(self, port, request, source, key):
        existing = self.calls.get((port, request.call_id))
        if existing is not None and tag_of(request.first("to")) == existing.local_tag:
            # A new offer within the call: the same answer holds.
            self.answer(port, request, source, key, 200, "OK", *self.sdp_answer(existing, port), tag=existing.local_tag)
            return
        user = "-"
        account = self.accounts.get(port)
        if account is not None:
            fields = digest_fields(request.first("authorization") or "")
            if fields is None or fields.get("nonce") not in self.nonces:
                nonce = secrets.token_hex(12)
                if len(self.nonces) >= MAX_NONCES:
                    self.nonces.pop(next(iter(self.nonces)))
                self.nonces[nonce] = time.monotonic() + 300
                self.say(f"CHALLENGE {port} {request.call_id}")
                self.answer(port, request, source, key, 401, "Unauthorized",
                            [f'WWW-Authenticate: Digest realm="{REALM}", nonce="{nonce}", algorithm=MD5'])
                return
            user = fields.get("username", "")
            if not self.digest_matches(fields, "INVITE", account):
                self.say(f"REFUSED {port} {request.call_id} user={user or '-'}")
                self.answer(port, request, source, key, 403, "Forbidden")
                return
        if b"m=audio" not in request.body:
            self.answer(port, request, source, key, 488, "Not Acceptable Here")
            return
        try:
            rtp = peerlib.bind_udp(0)
        except OSError as e:
            peerlib.log(f"port {port}: no RTP port for call {request.call_id}: {e}")
            self.answer(port, request, source, key, 503, "Service Unavailable")
            return
        self.answer(port, request, source, key, 100, "Trying", tag="", keep=False)
        call = Call(port, request.call_id, secrets.token_hex(6), rtp)
        self.selector.register(rtp, selectors.EVENT_READ, ("rtp", call))
        if existing is not None:
            self.end(existing)
        self.calls[(port, request.call_id)] = call
        # Said before the answer leaves, so a caller that has the 200 finds the line.
        self.say(f"CALL {port} {request.call_id} user={user or '-'} rtp={rtp.getsockname()[1]}")
        ok = self.answer(port, request, source, key, 200, "OK", *self.sdp_answer(call, port), tag=call.local_tag)
        call.ok = (ok, source)
        call.next_send = time.monotonic() + T1
        call.give_up = time.monotonic() + ACK_WAIT

    def on_ack(self, port, request):
        call = self.calls.get((port, request.call_id))
        if call is None or call.confirmed or tag_of(request.first("to")) != call.local_tag:
            return  # the ACK of a 401 or 403, or a repeat
        call.confirmed = True
        call.ok = None
        call.last_seen = time.monotonic()
        self.say(f"UP {port} {request.call_id}")

    def on_info(self, port, request, source, key):
        call = self.in_dialog(port, request)
        if call is None:
            self.answer(port, request, source, key, 481, "Call/Transaction Does Not Exist")
            return
        call.last_seen = time.monotonic()
        self.say(f"KEEPALIVE {port} {request.call_id}")
        self.answer(port, request, source, key, 200, "OK")

    def on_bye(self, port, request, source, key):
        call = self.in_dialog(port, request)
        if call is None:
            self.answer(port, request, source, key, 481, "Call/Transaction Does Not Exist")
            return
        self.say(f"BYE {port} {request.call_id} packets={call.packets}")
        self.answer(port, request, source, key, 200, "OK")
        self.end(call)

    def on_cancel(self, port, request, source, key):
        self.answer(port, request, source, key, 200, "OK")

    def in_dialog(self, port, request):
        call = self.calls.get((port, request.call_id))
        if call is None or tag_of(request.first("to")) != call.local_tag:
            return None
        return call

    def end(self, call):
        self.calls.pop((call.port, call.call_id), None)
        try:
            self.selector.unregister(call.rtp)
        except (KeyError, ValueError):
            pass
        call.rtp.close()

    # ---- answers ----------------------------------------------------------------------------

    def digest_matches(self, fields, method, account):
        user, password = account
        if fields.get("username") != user or fields.get("realm") != REALM or "uri" not in fields:
            return False
        ha1 = md5(f"{user}:{REALM}:{password}")
        ha2 = md5(f"{method}:{fields['uri']}")
        if "qop" in fields:
            expected = md5(f"{ha1}:{fields['nonce']}:{fields.get('nc', '')}:{fields.get('cnonce', '')}:"
                           f"{fields['qop']}:{ha2}")
        else:
            expected = md5(f"{ha1}:{fields['nonce']}:{ha2}")
        return secrets.compare_digest(expected.encode(), fields.get("response", "").lower().encode("utf-8"))

    def sdp_answer(self, call, port):
        rtp_port = call.rtp.getsockname()[1]
        version = int(time.time())
        sdp = ("v=0\r\n"
               f"o=- {version} {version} IN IP4 {peerlib.LOCALHOST}\r\n"
               "s=camera\r\n"
               f"c=IN IP4 {peerlib.LOCALHOST}\r\n"
               "t=0 0\r\n"
               f"m=audio {rtp_port} RTP/AVP 0\r\n"
               "a=rtpmap:0 PCMU/8000\r\n"
               "a=recvonly\r\n")
        return ([f"Contact: <sip:camera@{peerlib.LOCALHOST}:{port}>", "Content-Type: application/sdp"],
                sdp.encode("ascii"))

    def answer(self, port, request, source, key, status, reason, extra=(), body=b"", tag=None, keep=True):
        """Sends a response to where the request came from (as with rport) and keeps it for
        repeats of the request; returns its bytes."""
        lines = [f"SIP/2.0 {status} {reason}"]
        for i, via in enumerate(request.all("via")):
            if i == 0:
                via = re.sub(r";\s*rport(?=;|$)", f";rport={source[1]}", via)
                if ";received=" not in via:
                    via += f";received={source[0]}"
            lines.append(f"Via: {via}")
        to = request.first("to")
        if tag_of(to) is None and status > 100:
            to += f";tag={tag if tag else secrets.token_hex(6)}"
        lines += [f"From: {request.first('from')}", f"To: {to}", f"Call-ID: {request.call_id}",
                  f"CSeq: {request.cseq} {request.cseq_method}", "Server: sip-camera"]
        lines += list(extra)
        lines.append(f"Content-Length: {len(body)}")
        data = ("\r\n".join(lines) + "\r\n\r\n").encode("utf-8") + body
        self.send(port, data, source)
        if keep:
            self.answers[key] = (data, source, time.monotonic() + ANSWERS_KEPT)
        return data

    def send(self, port, data, address):
        try:
            self.sockets[port].sendto(data, address)
        except OSError as e:
            peerlib.log(f"port {port}: could not answer {address[0]}:{address[1]}: {e}")


def read_accounts(path):
    if path is None:
        return {}
    try:
        with open(path, encoding="utf-8") as f:
            raw = json.load(f)
        return {int(port): (str(a["user"]), str(a["password"])) for port, a in raw.items()}
    except (OSError, ValueError, KeyError, TypeError, AttributeError) as e:
        peerlib.fail(f"unusable accounts file {path}: {e!r}")


def main():
    ap = argparse.ArgumentParser()
    peerlib.add_common_arguments(ap)
    ap.add_argument("--port", type=int, action="append", default=[])
    ap.add_argument("--accounts")
    ap.add_argument("--idle", type=float, default=120.0, help="seconds after which a silent call is forgotten")
    args = ap.parse_args()
    peer = peerlib.Peer(args.lifetime)
    accounts = read_accounts(args.accounts)
    try:
        camera = Camera(args.port or [0], accounts, args.idle)
    except OSError as e:
        peerlib.fail(f"could not bind a SIP port: {e}")
    ports = list(camera.sockets)
    print("PORTS " + " ".join(str(p) for p in ports), flush=True)
    peer.ready(ports[0])
    camera.run(peer)


if __name__ == "__main__":
    main()
