"""A private session bus for the D-Bus peers: dbus-daemon on a TCP port of 127.0.0.1 that the
kernel chooses, anonymous clients allowed (the test process and the daemons do not share a
home for cookie files). Needs dbus-daemon."""

import os
import re
import signal
import subprocess

import peerlib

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
    # A Peer blocks its stop signals; the daemons must die by them, and with the peer script
    # whatever ends it.
    signal.pthread_sigmask(signal.SIG_UNBLOCK, (signal.SIGTERM, signal.SIGINT))
    peerlib._set_parent_death_signal(signal.SIGTERM)


def start(home, env):
    """Starts the bus with its configuration in folder home; returns (process, address, port)."""
    config = os.path.join(home, "bus.conf")
    with open(config, "w") as f:
        f.write(BUS_CONFIG)
    bus = subprocess.Popen(
        ["dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile", "--print-address=1"],
        env=env, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True, preexec_fn=child_setup)
    address = bus.stdout.readline().strip()
    port = re.search(r"port=(\d+)", address)
    if not port:
        bus.terminate()
        peerlib.fail(f"dbus-daemon printed no TCP address: {address!r}")
    return bus, address, int(port.group(1))


def stop(children):
    """Ends the processes, the last started first."""
    for child in reversed(children):
        peerlib.stop_child(child)


def announce_and_wait(peer, address, port):
    """Prints the bus address and the ready line, then serves until the peer has to stop."""
    print("BUS " + address, flush=True)
    peer.ready(port)
    peer.wait()
