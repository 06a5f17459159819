#!/usr/bin/env python3
"""A small record-routing SIP proxy over UDP on 127.0.0.1, between a caller and one camera.

    sip_proxy.py --target HOST:PORT [--lifetime 120]

It stands for the proxy that the only way to a camera passes through. It works statelessly
(RFC 3261 section 16.11), except that it asks to stay in the path of every call: an INVITE that
starts a call gets "Record-Route: <sip:127.0.0.1:<port>;lr>" on top.

Requests:
  - a top Route that names this proxy is taken off (it is a loose router, section 16.4);
  - then the next hop is the first remaining Route; with none, the Request-URI's host and port,
    except that a Request-URI naming this proxy is the camera's: it is rewritten to --target;
  - Max-Forwards is lowered (a request with 0 gets 483), and the proxy's Via goes on top with a
    branch derived from the request's own, so that a CANCEL or the ACK of a refusal matches;
  - "received" is added to the sender's Via only when its host differs from the source address
    (section 18.2.1); rport (RFC 3581) is not served, as by proxies that predate it, so the Via
    the caller gets back carries no "received".
Responses: the proxy's own Via is taken off and the answer goes to the next Via (its received
and rport when present, else its host and port).

Prints "READY <port>", then for every request that arrives
    REQUEST <method> route=<0|1> uri=<Request-URI as it came> from=<host:port>
(route=1 when its top Route named this proxy), and for every response it passes on
    RESPONSE <status> <CSeq method> received=<0|1>
(received=1 when the Via it goes back to carries "received").
A datagram that is not a SIP message, or that it cannot route, is logged on stderr and dropped.
"""

import argparse
import hashlib
import os
import re
import socket
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peerlib  # noqa: E402

COMPACT = {"v": "via", "f": "from", "t": "to", "i": "call-id", "m": "contact", "l": "content-length"}
URI_HOST = re.compile(r"^sips?:(?:[^@;>]*@)?([^:;>?]+)(?::(\d+))?")


class Message:
    def __init__(self, data):
        head, sep, self.body = data.partition(b"\r\n\r\n")
        if not sep:
            raise ValueError("no end of the header section")
        lines = head.decode("utf-8", "strict").split("\r\n")
        self.start = lines[0]
        self.headers = []  # [name, value], in order
        for line in lines[1:]:
            if line[:1] in (" ", "\t") and self.headers:
                self.headers[-1][1] += " " + line.strip()
                continue
            name, colon, value = line.partition(":")
            if not colon:
                raise ValueError(f"header line without a colon: {line!r}")
            self.headers.append([name.strip(), value.strip()])
        parts = self.start.split(" ", 2)
        if len(parts) < 3:
            raise ValueError(f"bad start line {self.start!r}")
        self.is_response = parts[0] == "SIP/2.0"
        if self.is_response:
            self.status = int(parts[1])
        else:
            self.method, self.uri = parts[0], parts[1]
            if parts[2] != "SIP/2.0":
                raise ValueError(f"bad start line {self.start!r}")

    def key(self, i):
        name = self.headers[i][0].lower()
        return COMPACT.get(name, name)

    def find(self, name):
        return [i for i in range(len(self.headers)) if self.key(i) == name]

    def first(self, name):
        found = self.find(name)
        return self.headers[found[0]][1] if found else None

    def top_value(self, name):
        """The first value of the first header of this name, and (index, rest of that line)."""
        found = self.find(name)
        if not found:
            return None, None, None
        values = split_values(self.headers[found[0]][1])
        return values[0], found[0], values[1:]

    def replace_top_value(self, name, new_value):
        value, index, rest = self.top_value(name)
        if index is None:
            return
        values = ([new_value] if new_value is not None else []) + rest
        if values:
            self.headers[index][1] = ", ".join(values)
        else:
            del self.headers[index]

    def insert_top(self, name, value):
        found = self.find(name.lower())
        at = found[0] if found else len(self.headers)
        self.headers.insert(at, [name, value])

    def encode(self):
        start = self.start if self.is_response else f"{self.method} {self.uri} SIP/2.0"
        head = "\r\n".join([start] + [f"{n}: {v}" for n, v in self.headers])
        return head.encode() + b"\r\n\r\n" + self.body


def split_values(text):
    """Comma-separated header values, commas inside <> or quotes left alone."""
    values, depth, quoted, start = [], 0, False, 0
    for i, c in enumerate(text):
        if c == '"':
            quoted = not quoted
        elif not quoted and c == "<":
            depth += 1
        elif not quoted and c == ">" and depth:
            depth -= 1
        elif not quoted and depth == 0 and c == ",":
            values.append(text[start:i].strip())
            start = i + 1
    values.append(text[start:].strip())
    return [v for v in values if v]


def uri_of(value):
    """The URI inside a name-address, or the value itself."""
    m = re.search(r"<([^>]*)>", value)
    return m.group(1) if m else value.split(";")[0].strip()


def host_port(uri):
    m = URI_HOST.match(uri.strip())
    if not m:
        raise ValueError(f"no host in {uri!r}")
    return m.group(1), int(m.group(2) or 5060)


def via_parts(via):
    """(host, port, params) of a Via value."""
    m = re.match(r"^SIP\s*/\s*2\.0\s*/\s*UDP\s+([^;:\s]+)(?::(\d+))?\s*(.*)$", via, re.I)
    if not m:
        raise ValueError(f"unusable Via {via!r}")
    params = {}
    for p in m.group(3).split(";"):
        name, _, value = p.strip().partition("=")
        if name:
            params[name.lower()] = value
    return m.group(1), int(m.group(2) or 5060), params


class Proxy:
    def __init__(self, sock, target):
        self.sock = sock
        self.host, self.port = sock.getsockname()
        self.target = target

    def me(self, host, port):
        return host == self.host and port == self.port

    def serve(self, stop):
        self.sock.settimeout(0.2)
        while not stop.is_set():
            try:
                data, source = self.sock.recvfrom(65535)
            except socket.timeout:
                continue
            except OSError as e:
                peerlib.log(f"receive failed: {e}")
                continue
            try:
                message = Message(data)
                if message.is_response:
                    self.response(message)
                else:
                    self.request(message, source)
            except (ValueError, UnicodeDecodeError, OSError) as e:
                peerlib.log(f"dropped a datagram from {source[0]}:{source[1]}: {e}")

    def request(self, m, source):
        top_route, _, _ = m.top_value("route")
        ours = top_route is not None and self.me(*host_port(uri_of(top_route)))
        peerlib.say(f"REQUEST {m.method} route={1 if ours else 0} uri={m.uri} from={source[0]}:{source[1]}")
        if ours:
            m.replace_top_value("route", None)
        forwards = m.first("max-forwards")
        left = int(forwards) if forwards is not None and forwards.strip().isdigit() else 70
        if left <= 0:
            self.refuse(m, source, 483, "Too Many Hops")
            return
        for i in m.find("max-forwards"):
            m.headers[i][1] = str(left - 1)
        next_route, _, _ = m.top_value("route")
        if next_route is not None:
            hop = host_port(uri_of(next_route))
        elif self.me(*host_port(m.uri)):
            hop = self.target
            m.uri = re.sub(r"^(sips?:(?:[^@;>]*@)?)[^;>?]+", lambda g: f"{g.group(1)}{hop[0]}:{hop[1]}", m.uri)
        else:
            hop = host_port(m.uri)
        via, _, _ = m.top_value("via")
        if via is None:
            raise ValueError("request without a Via")
        host, _, params = via_parts(via)
        if host != source[0] and "received" not in params:
            m.replace_top_value("via", f"{via};received={source[0]}")
        if m.method == "INVITE" and "tag=" not in (m.first("to") or ""):
            m.insert_top("Record-Route", f"<sip:{self.host}:{self.port};lr>")
        # From the sender's branch alone: a retransmission, the CANCEL of an INVITE and the ACK of
        # a refusal then carry the branch the next hop matches them by.
        derived = hashlib.md5(params.get("branch", "").encode()).hexdigest()[:16]
        m.insert_top("Via", f"SIP/2.0/UDP {self.host}:{self.port};branch=z9hG4bK-px-{derived}")
        self.sock.sendto(m.encode(), hop)

    def response(self, m):
        via, _, _ = m.top_value("via")
        if via is None:
            raise ValueError("response without a Via")
        host, port, _ = via_parts(via)
        if not self.me(host, port):
            raise ValueError(f"response whose top Via is not this proxy's: {via!r}")
        m.replace_top_value("via", None)
        following, _, _ = m.top_value("via")
        if following is None:
            raise ValueError("response with no Via left to send it to")
        host, port, params = via_parts(following)
        address = params.get("received") or host
        if params.get("rport", "").isdigit():
            port = int(params["rport"])
        cseq = (m.first("cseq") or "? ?").split()
        peerlib.say(f"RESPONSE {m.status} {cseq[-1]} received={1 if 'received' in params else 0}")
        self.sock.sendto(m.encode(), (address, port))

    def refuse(self, m, source, status, reason):
        lines = [f"SIP/2.0 {status} {reason}"]
        for name in ("via", "from", "to", "call-id", "cseq"):
            lines += [f"{name.title()}: {m.headers[i][1]}" for i in m.find(name)]
        self.sock.sendto(("\r\n".join(lines + ["Content-Length: 0", "", ""])).encode(), source)


def main():
    ap = argparse.ArgumentParser()
    peerlib.add_common_arguments(ap)
    ap.add_argument("--target", required=True, help="HOST:PORT of the camera behind the proxy")
    args = ap.parse_args()
    host, _, port = args.target.rpartition(":")
    if not host or not port.isdigit():
        peerlib.fail(f"--target must be HOST:PORT, not {args.target!r}")
    peer = peerlib.Peer(args.lifetime)
    sock = peerlib.bind_udp()
    proxy = Proxy(sock, (host, int(port)))
    stop = threading.Event()
    thread = threading.Thread(target=proxy.serve, args=(stop,), daemon=True)
    thread.start()
    peer.ready(sock.getsockname()[1])
    peer.wait()
    stop.set()
    thread.join(timeout=2)


if __name__ == "__main__":
    main()
