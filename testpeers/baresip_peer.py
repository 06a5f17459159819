#!/usr/bin/env python3
"""baresip (Debian package baresip) as a camera's SIP side that answers a talk by itself.

    baresip_peer.py [--user cam] [--lifetime 120] [--hold-after S]

Runs baresip on 127.0.0.1 and a free port (UDP, and TCP on the same number), with a config
folder of its own that this script writes (config, accounts, contacts) under a private HOME, so
nothing of the machine's user is read or written. The one account takes calls for
sip:<user>@127.0.0.1 and answers each at once ("answermode=auto": 180 Ringing with a To tag,
then 200 with its SDP answer), PCMU only. There is no sound device: the call's player and source
are the in-process audio bridge (aubridge), which paces itself, so nothing needs /dev/snd.
baresip runs as any user, root included.

Prints "READY <port>" once baresip holds its SIP port, then one line per event, read from
baresip's SIP trace (-s) and its log:

    RECV <method> routes=<n> vias=<n> uri=<Request-URI>   a request that reached baresip
    SENT <status> <CSeq method> received=<0|1> totag=<0|1>  an answer baresip sent
    CALL ESTABLISHED                                     a call is up
    RTP FLOWING                                          the first RTP packet of a call arrived
    CALL CLOSED                                          a call ended
    RTP received=<packets> sent=<packets>                the call's RTP statistics at its end

baresip answers an OPTIONS with "received" only when the request's Via asked for rport; it
answers an INFO that carries no key press with 488.

With --hold-after S, S seconds after each call is up baresip holds it, and S seconds later
resumes it, each with a new offer within the call (re-INVITE), through its command interface
(ctrl_tcp on a free port of 127.0.0.1). Then also printed:

    HOLD | RESUME                                        the command was given
    SENT-REQUEST <method>                                a request baresip sent
    GOT <status> <CSeq method>                           an answer that reached baresip
"""

import argparse
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peerlib  # noqa: E402

ANSI = re.compile(r"\x1b\[[0-9;]*m")
TRACE_ROUTE = re.compile(r"^(UDP|TCP) (\S+) -> (\S+)$")
PACKETS = re.compile(r"^packets:\s+(\d+)\s+(\d+)")

CONFIG = """\
poll_method\t\tepoll
net_interface\t\t{address}
sip_listen\t\t{address}:{port}
call_local_timeout\t120
call_max_calls\t\t4
audio_player\t\taubridge,play
audio_source\t\taubridge,play
audio_alert\t\taubridge,alert
audio_level\t\tno
audio_buffer\t\t20-160
jitter_buffer_delay\t5-10
rtp_stats\t\tyes
module_path\t\t{modules}
module\t\t\tg711.so
module\t\t\taubridge.so
module_app\t\taccount.so
"""

CONTROL = """\
module_app\t\tmenu.so
module_app\t\tctrl_tcp.so
ctrl_tcp_listen\t\t{address}:{port}
"""


def port_free(port):
    """True when the port can be had for UDP and for TCP (baresip listens on both)."""
    for kind in (socket.SOCK_DGRAM, socket.SOCK_STREAM):
        s = socket.socket(socket.AF_INET, kind)
        try:
            s.bind((peerlib.LOCALHOST, port))
        except OSError:
            return False
        finally:
            s.close()
    return True


def port_held(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.bind((peerlib.LOCALHOST, port))
        return False
    except OSError:
        return True
    finally:
        s.close()


class TraceReader:
    """Turns baresip's output into the event lines above."""

    def __init__(self, listen):
        self.listen = listen
        self.block = None  # lines of the SIP message being read, or None
        self.expect_route = False
        self.incoming = False
        self.stats = False
        self.ready = threading.Event()
        self.on_established = None

    def line(self, raw):
        text = ANSI.sub("", raw).rstrip("\r\n")
        if self.block is not None:
            if text.strip() == "" and self.block:
                self.message(self.block)
                self.block = None
            elif text.strip() != "" or self.block:
                self.block.append(text)
            return
        if text.strip() == "#":
            self.expect_route = True
            return
        if self.expect_route:
            self.expect_route = False
            m = TRACE_ROUTE.match(text.strip())
            if m:
                self.incoming = m.group(3) == self.listen
                self.block = []
                return
        if "baresip is ready." in text:
            self.ready.set()
        elif "Call established" in text:
            peerlib.say("CALL ESTABLISHED")
            if self.on_established is not None:
                self.on_established()
        elif "incoming rtp for 'audio' established" in text:
            peerlib.say("RTP FLOWING")
        elif ": Call with " in text and " terminated" in text:
            peerlib.say("CALL CLOSED")
        elif text.startswith("audio") and "Transmit:" in text and "Receive:" in text:
            self.stats = True
        elif self.stats:
            m = PACKETS.match(text.strip())
            if m:
                self.stats = False
                peerlib.say(f"RTP received={m.group(2)} sent={m.group(1)}")

    def message(self, lines):
        start = lines[0]
        headers = {}
        counts = {}
        for header in lines[1:]:
            name, _, value = header.partition(":")
            key = name.strip().lower()
            counts[key] = counts.get(key, 0) + 1
            headers.setdefault(key, value.strip())
        if start.startswith("SIP/2.0 "):
            status = start.split()[1]
            method = headers.get("cseq", "").split()[-1] if headers.get("cseq") else "?"
            via = headers.get("via", "")
            received = 1 if re.search(r";\s*received=", via) else 0
            totag = 1 if re.search(r";\s*tag=", headers.get("to", "")) else 0
            if not self.incoming:
                peerlib.say(f"SENT {status} {method} received={received} totag={totag}")
            else:
                peerlib.say(f"GOT {status} {method}")
        elif self.incoming:
            parts = start.split()
            if len(parts) >= 2:
                peerlib.say(f"RECV {parts[0]} routes={counts.get('route', 0)} vias={counts.get('via', 0)} "
                            f"uri={parts[1]}")
        else:
            peerlib.say(f"SENT-REQUEST {start.split()[0]}")


def command(control, name):
    """Gives baresip one command over ctrl_tcp (a JSON object in a netstring)."""
    text = json.dumps({"command": name, "params": "", "token": name}).encode()
    with socket.create_connection((peerlib.LOCALHOST, control), timeout=5) as s:
        s.sendall(b"%d:%s," % (len(text), text))
        try:
            s.recv(4096)
        except OSError:
            pass


def hold_and_resume(control, after):
    try:
        time.sleep(after)
        command(control, "hold")
        peerlib.say("HOLD")
        time.sleep(after)
        command(control, "resume")
        peerlib.say("RESUME")
    except OSError as e:
        peerlib.log(f"command interface: {e}")


def main():
    ap = argparse.ArgumentParser()
    peerlib.add_common_arguments(ap)
    ap.add_argument("--user", default="cam", help="the user part of the URI the account answers")
    ap.add_argument("--hold-after", type=float, default=0,
                    help="seconds after a call is up to hold it, and after that to resume it (0: never)")
    args = ap.parse_args()
    if not re.fullmatch(r"[A-Za-z0-9_.-]{1,64}", args.user):
        peerlib.fail(f"unusable user {args.user!r}")
    binary = shutil.which("baresip")
    if binary is None:
        peerlib.fail("baresip not found (package baresip)")
    modules = "/usr/lib/baresip/modules"
    for needed in ("g711.so", "aubridge.so", "account.so"):
        if not os.path.exists(os.path.join(modules, needed)):
            peerlib.fail(f"baresip module {needed} not found in {modules}")
    peer = peerlib.Peer(args.lifetime)
    home = tempfile.mkdtemp(prefix="baresip-peer-")
    folder = os.path.join(home, "config")
    os.makedirs(folder)
    child = None
    try:
        for attempt in range(3):
            port = peerlib.free_port("udp")
            if not port_free(port):
                continue
            control = peerlib.free_port("tcp") if args.hold_after > 0 else 0
            with open(os.path.join(folder, "config"), "w") as f:
                f.write(CONFIG.format(address=peerlib.LOCALHOST, port=port, modules=modules))
                if control:
                    f.write(CONTROL.format(address=peerlib.LOCALHOST, port=control))
            with open(os.path.join(folder, "accounts"), "w") as f:
                f.write(f"<sip:{args.user}@{peerlib.LOCALHOST}>;answermode=auto;regint=0;"
                        f"audio_codecs=PCMU\n")
            open(os.path.join(folder, "contacts"), "w").close()
            reader = TraceReader(f"{peerlib.LOCALHOST}:{port}")
            if control:
                reader.on_established = lambda control=control: threading.Thread(
                    target=hold_and_resume, args=(control, args.hold_after), daemon=True).start()
            env = dict(os.environ, HOME=home)
            child = peerlib.start_child([binary, "-4", "-s", "-f", folder], stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, env=env, text=True, errors="replace", bufsize=1)

            def pump(child=child, reader=reader):
                for raw in child.stdout:
                    try:
                        reader.line(raw)
                    except Exception as e:  # a line the reader cannot take must not stop the reading
                        peerlib.log(f"unreadable output line {raw!r}: {e}")

            threading.Thread(target=pump, daemon=True).start()
            deadline = time.monotonic() + 10
            while (child.poll() is None and time.monotonic() < deadline
                   and not (reader.ready.is_set() and port_held(port))):
                time.sleep(0.02)
            if child.poll() is None and reader.ready.is_set():
                break
            peerlib.stop_child(child, grace=0)
            peerlib.log(f"baresip did not take port {port} (attempt {attempt + 1})")
            child = None
        else:
            peerlib.fail("baresip did not start")
        peer.ready(port)
        while child.poll() is None and not peer.stopping:
            time.sleep(0.05)
        code = peerlib.stop_child(child)
        if not peer.stopping:
            peerlib.log(f"baresip ended by itself (exit code {code})")
            sys.exit(1)
    finally:
        if child is not None:
            peerlib.stop_child(child, grace=2)
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
