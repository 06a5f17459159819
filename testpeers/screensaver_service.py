#!/usr/bin/env python3
"""A desktop screen saver for tests: a private session bus (see privatebus.py) on which this
script owns org.freedesktop.ScreenSaver and serves its Inhibit and UnInhibit methods at
/org/freedesktop/ScreenSaver, through GLib's D-Bus (Debian's python3 with python3-gi).

Prints ``BUS <address>``, then ``READY <port>`` (the bus's port) once the name is owned, then
one line per call:

  INHIBIT <cookie> <application>|<reason>
  UNINHIBIT <cookie> known|unknown

Cookies count from 1. With --refuse every Inhibit is answered with an error.
"""

import argparse
import shutil
import sys
import tempfile
import threading

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

import peerlib  # noqa: E402
import privatebus  # noqa: E402

NAME = "org.freedesktop.ScreenSaver"
PATH = "/org/freedesktop/ScreenSaver"
INTERFACE_XML = """<node>
  <interface name="org.freedesktop.ScreenSaver">
    <method name="Inhibit">
      <arg type="s" name="application_name" direction="in"/>
      <arg type="s" name="reason_for_inhibit" direction="in"/>
      <arg type="u" name="cookie" direction="out"/>
    </method>
    <method name="UnInhibit">
      <arg type="u" name="cookie" direction="in"/>
    </method>
  </interface>
</node>"""


def main():
    ap = argparse.ArgumentParser()
    peerlib.add_common_arguments(ap)
    ap.add_argument("--refuse", action="store_true")
    args = ap.parse_args()
    peer = peerlib.Peer(args.lifetime)

    if shutil.which("dbus-daemon") is None:
        peerlib.fail("dbus-daemon is not installed")

    home = tempfile.mkdtemp(prefix="screensaver-peer-")
    children = []
    try:
        bus, address, port = privatebus.start(home, None)
        children.append(bus)

        connection = Gio.DBusConnection.new_for_address_sync(
            address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        held = set()
        counter = [0]

        def on_call(_connection, _sender, _path, _interface, method, parameters, invocation):
            if method == "Inhibit":
                if args.refuse:
                    invocation.return_dbus_error("org.freedesktop.DBus.Error.AccessDenied", "refused by the test")
                    return
                application, reason = parameters.unpack()
                counter[0] += 1
                held.add(counter[0])
                peerlib.say(f"INHIBIT {counter[0]} {application}|{reason}")
                invocation.return_value(GLib.Variant("(u)", (counter[0],)))
            elif method == "UnInhibit":
                (cookie,) = parameters.unpack()
                known = cookie in held
                held.discard(cookie)
                peerlib.say(f"UNINHIBIT {cookie} {'known' if known else 'unknown'}")
                invocation.return_value(None)

        info = Gio.DBusNodeInfo.new_for_xml(INTERFACE_XML).interfaces[0]
        connection.register_object(PATH, info, on_call, None, None)
        reply = connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     "RequestName", GLib.Variant("(su)", (NAME, 4)), None,
                                     Gio.DBusCallFlags.NONE, 5000, None)
        if reply.unpack()[0] != 1:
            peerlib.fail(f"could not own {NAME}")

        loop = GLib.MainLoop()
        threading.Thread(target=loop.run, daemon=True).start()
        peer.set_on_stop(lambda: GLib.idle_add(loop.quit))
        privatebus.announce_and_wait(peer, address, port)
    finally:
        privatebus.stop(children)
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
