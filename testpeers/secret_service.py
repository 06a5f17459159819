#!/usr/bin/env python3
"""A desktop keyring for tests: a private session bus (dbus-daemon on 127.0.0.1, anonymous
clients allowed) and a keyring daemon that serves the Secret Service on it with its login
keyring unlocked, both under a temporary home that is removed when the peer stops.

Prints ``BUS <address>`` (the value for DBUS_SESSION_BUS_ADDRESS), then ``READY <port>`` (the
bus's port) once the Secret Service answers on the bus. Needs dbus-daemon, dbus-send and
gnome-keyring-daemon.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import peerlib

SECRETS_NAME = "org.freedesktop.secrets"

# A session bus on a TCP port of 127.0.0.1 that the kernel chooses; clients authenticate
# anonymously (the test process and the daemons do not share a home for cookie files).
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>tcp:host=127.0.0.1,bind=127.0.0.1,port=0</listen>
  <auth>ANONYMOUS</auth>
  <allow_anonymous/>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def child_setup():
    # A Peer blocks its stop signals; the daemons must die by them, and with this script
    # whatever ends it.
    signal.pthread_sigmask(signal.SIG_UNBLOCK, (signal.SIGTERM, signal.SIGINT))
    peerlib._set_parent_death_signal(signal.SIGTERM)


def name_has_owner(env):
    try:
        out = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + SECRETS_NAME],
            env=env, capture_output=True, text=True, timeout=5)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return "boolean true" in out.stdout


def main():
    ap = argparse.ArgumentParser()
    peerlib.add_common_arguments(ap)
    ap.add_argument("--password", default="keyring-test-password")
    args = ap.parse_args()
    peer = peerlib.Peer(args.lifetime)

    for tool in ("dbus-daemon", "dbus-send", "gnome-keyring-daemon"):
        if shutil.which(tool) is None:
            peerlib.fail(f"{tool} is not installed")

    home = tempfile.mkdtemp(prefix="secret-service-peer-")
    children = []
    try:
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_CACHE_HOME=os.path.join(home, "cache"),
                   XDG_RUNTIME_DIR=os.path.join(home, "run"))
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)

        config = os.path.join(home, "bus.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG)
        bus = subprocess.Popen(
            ["dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile", "--print-address=1"],
            env=env, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True, preexec_fn=child_setup)
        children.append(bus)
        address = bus.stdout.readline().strip()
        port = re.search(r"port=(\d+)", address)
        if not port:
            peerlib.fail(f"dbus-daemon printed no TCP address: {address!r}")
        env["DBUS_SESSION_BUS_ADDRESS"] = address

        keyring = subprocess.Popen(
            ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
            env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True, preexec_fn=child_setup)
        children.append(keyring)
        keyring.stdin.write(args.password)
        keyring.stdin.close()

        deadline = time.monotonic() + 20
        while not name_has_owner(env):
            if keyring.poll() is not None:
                peerlib.fail(f"gnome-keyring-daemon exited with {keyring.returncode}")
            if time.monotonic() > deadline:
                peerlib.fail("the Secret Service did not appear on the bus")
            time.sleep(0.1)

        print("BUS " + address, flush=True)
        peer.ready(int(port.group(1)))
        peer.wait()
    finally:
        for child in reversed(children):
            peerlib.stop_child(child)
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
