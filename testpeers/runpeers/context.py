"""What the groups of a demonstration run share: starting peers (on the ports they had in the
previous run where those are free), and collecting the seed, the configuration, the peers'
descriptions, their ports and the table that run_peers.py writes."""

import json
import os
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, HERE)
import peerlib  # noqa: E402

PYTHON = "/usr/bin/python3"  # Debian's: the GStreamer peers need its python3-gi


class PeerFailed(Exception):
    """A peer that did not start; the message says which and why."""


class Child:
    """A started peer: its process, the port of its READY line and every other line it printed
    before READY (e.g. "HTTPS 4443", "CERT /path"), as a dictionary of first word to the rest."""

    def __init__(self, name, process, port, lines, out_path):
        self.name = name
        self.process = process
        self.port = port
        self.lines = lines
        self.out_path = out_path

    def value(self, key):
        return self.lines.get(key)

    def output(self):
        """Everything the peer printed so far on stdout."""
        with open(self.out_path, encoding="utf-8", errors="replace") as f:
            return f.read()


class Context:
    def __init__(self, testpeers, folder):
        self.testpeers = testpeers      # the testpeers folder, for the scripts
        self.root = os.path.dirname(testpeers)
        self.dir = folder               # private to the run
        self.ca_dir = os.path.join(folder, "ca")
        self.children = []
        self.devices = []               # records for runseed (see add_device)
        self.config = {}                # config.ini keys
        self.peers = {}                 # name -> description, for tests (peers.json)
        self.rows = []                  # (peer, address, what to try)
        self.shared = {}                # what one group leaves for a later one
        self.camera_fps = 25            # the live cameras' pictures a second
        self.camera_loss = 0            # the share of their packets (percent) the H.264 cameras lose
        self.addresses = []             # where each peer listens, by role (ports.json)
        self.kept_ports = {}            # (peer, role) -> the port it had in the previous run

    def keep_ports_of(self, path):
        """Reads the previous run's ports.json: a peer that can be told its port takes the one it
        had then, where that port is free, so the records the user stored find it again. A missing
        or unreadable file keeps nothing (the ports are new, as on a first run)."""
        try:
            with open(path, encoding="utf-8") as f:
                table = json.load(f)
            for a in table.get("addresses", []):
                self.kept_ports[(str(a["peer"]), str(a["role"]))] = int(a["port"])
        except (OSError, ValueError, TypeError, KeyError, AttributeError):
            self.kept_ports = {}

    def kept_port(self, peer, role, proto="tcp"):
        """The port this peer's role had in the previous run when it is free now, else None."""
        port = self.kept_ports.get((peer, role))
        if not port or not 0 < port < 65536:
            return None
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM if proto == "tcp" else socket.SOCK_DGRAM)
        try:
            if proto == "tcp":
                # As the peers bind theirs: a port whose last connections still wait is free.
                s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.bind((peerlib.LOCALHOST, port))
            return port
        except OSError:
            return None
        finally:
            s.close()

    def udp_port(self, peer, role):
        """A UDP port for a peer that is handed its number up front (a camera's SIP side): the
        previous run's where it is free, else a free one."""
        port = self.kept_port(peer, role, "udp") or peerlib.free_port("udp")
        self.addresses.append({"peer": peer, "role": role, "proto": "udp", "ip": peerlib.LOCALHOST, "port": port})
        return port

    def script(self, name):
        return os.path.join(self.testpeers, name)

    def start(self, name, argv, env=None, timeout=120.0, port_options=None, proto="tcp"):
        """Starts a peer (argv[0] a program; a .py script runs with Debian's python3) and waits
        for its READY line. Its output goes to <dir>/<name>.out and .err. port_options names the
        options that set its ports ({"port": "--port", "https": "--https-port"}: the READY port
        and the HTTPS one); each port it had in the previous run is asked for again where it is
        free. proto: "udp" when its READY port is a UDP one."""
        kept = []
        for role, option in (port_options or {}).items():
            port = self.kept_port(name, role, proto if role == "port" else "tcp")
            if port:
                kept += [option, str(port)]
        try:
            child = self._start(name, argv + kept, env, timeout)
        except PeerFailed:
            if not kept:
                raise
            # Taken meanwhile by another program: new ports, as on a first run.
            failed = self.children.pop()
            if failed.process.poll() is None:
                failed.process.kill()
                failed.process.wait()
            child = self._start(name, argv, env, timeout)
        self.addresses.append({"peer": name, "role": "port", "proto": proto, "ip": peerlib.LOCALHOST,
                               "port": child.port})
        https = (child.value("HTTPS") or "").split()
        if https and https[0].isdigit():
            self.addresses.append({"peer": name, "role": "https", "proto": "tcp", "ip": peerlib.LOCALHOST,
                                   "port": int(https[0])})
        return child

    def _start(self, name, argv, env, timeout):
        if argv[0].endswith(".py"):
            argv = [PYTHON, *argv]
        out_path = os.path.join(self.dir, f"{name}.out")
        err_path = os.path.join(self.dir, f"{name}.err")
        full_env = dict(os.environ)
        if env:
            full_env.update(env)
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            process = peerlib.start_child(argv, stdout=out, stderr=err, env=full_env)
        child = Child(name, process, None, {}, out_path)
        self.children.append(child)
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            lines = child.output().splitlines()
            for line in lines:
                word, _, rest = line.partition(" ")
                if word == "READY":
                    child.port = int(rest.split()[0])
                    child.lines = {l.partition(" ")[0]: l.partition(" ")[2] for l in lines}
                    return child
            if process.poll() is not None:
                break
            time.sleep(0.05)
        with open(err_path, encoding="utf-8", errors="replace") as f:
            err = f.read().strip()
        raise PeerFailed(f"the {name} peer did not start ({' '.join(argv)}):\n{err}")

    def add_device(self, device_id, port, user, password, kind="camera", tiles=(1,), **extra):
        """A device record runseed stores: kind "camera" or "server", at 127.0.0.1:port with
        those credentials; tiles: the channels that get a tile in "SingleCameraGroup", in the
        order of the grid."""
        record = {"id": device_id, "ip": peerlib.LOCALHOST, "port": port, "user": user,
                  "password": password, "kind": kind, "tiles": list(tiles)}
        record.update(extra)
        self.devices.append(record)

    def kept_certificate(self, name, what):
        """(certificate, key) of a self-signed certificate for 127.0.0.1, kept in the run's CA
        folder (which lasts across runs) under name: the program trusts a device's certificate
        on first use per address and port, so a peer that presents this one never shows it
        another certificate on a port it pinned in an earlier run. what names the peer in an
        error."""
        folder = os.path.join(self.ca_dir, name)
        os.makedirs(folder, mode=0o700, exist_ok=True)
        cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
        if not (os.path.exists(cert) and os.path.exists(key)):
            try:
                peerlib.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                             "-nodes", "-keyout", key, "-out", cert, "-days", "3650", "-subj", "/CN=127.0.0.1",
                             "-addext", "subjectAltName=IP:127.0.0.1"], 30)
            except (OSError, RuntimeError) as e:
                raise PeerFailed(f"{what}'s certificate could not be made with openssl: {e}") from e
        return cert, key

    def describe(self, name, **facts):
        self.peers[name] = facts

    def row(self, peer, address, try_this):
        self.rows.append((peer, address, try_this))

    def table_text(self):
        rows = [("peer", "address", "what to try")] + self.rows
        widths = [max(len(r[i]) for r in rows) for i in range(2)]
        lines = [f"{r[0]:<{widths[0]}}  {r[1]:<{widths[1]}}  {r[2]}" for r in rows]
        lines.insert(1, "-" * min(100, max(len(l) for l in lines)))
        return "\n".join(lines) + "\n"

    def write(self):
        def dump(name, value):
            path = os.path.join(self.dir, name)
            tmp = path + ".tmp"
            fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
            with os.fdopen(fd, "w", encoding="utf-8") as f:
                f.write(value)
            os.replace(tmp, path)

        dump("seed.json", json.dumps({"devices": self.devices}, indent=1) + "\n")
        dump("config.ini", "".join(f"{k} = {v}\n" for k, v in self.config.items()))
        dump("peers.json", json.dumps(self.peers, indent=1) + "\n")
        dump("table.txt", self.table_text())
        # Last: scripts/run keeps it in the run's home for the next run (runseed moves the records
        # that still name a port of this run, and the peers ask for their ports again).
        dump("ports.json", json.dumps({"addresses": self.addresses}, indent=1) + "\n")

    def stop_all(self):
        for child in reversed(self.children):
            if child.process.poll() is None:
                child.process.terminate()
        for child in reversed(self.children):
            try:
                child.process.wait(timeout=6)
            except subprocess.TimeoutExpired:
                child.process.kill()
                child.process.wait()
