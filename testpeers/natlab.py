#!/usr/bin/env python3
"""Kernel NATs in network namespaces, for the P2P tests.

Run it as root from a test that has moved itself into a private network namespace: it adds to
that namespace (the viewer's) and never touches the host's. It makes four child namespaces,
each held by a sleeping process, joined by veth pairs:

  viewer (this namespace) 10.1.0.2 -- 10.1.0.1 NAT V 198.51.100.2 -- 198.51.100.1 internet
  internet 203.0.113.1 -- 203.0.113.2 NAT C 10.2.0.1 -- 10.2.0.2 camera

The internet namespace also holds the server addresses 192.0.2.10 to 192.0.2.12 (on its
loopback) for the register and P2P server fixtures. Each NAT forwards (net.ipv4.ip_forward)
and filters as a home router does (input and forward policy drop; established and related
accepted; the inside may go out), so a packet that reaches the outside address unasked is
dropped instead of being delivered to the router itself. NAT V is, by --viewer-nat:

  preserving  masquerade on the outside interface (the source port kept where free);
  symmetric   every new UDP flow gets the next port of 20000, 20004, ... 20028 (step 4).

NAT C always masquerades. Before READY it prints "NS <name> <pid>" for the internet, camera,
natv and natc namespaces; fixtures are started inside them with nsenter -t <pid> -n. It stops
on SIGTERM and takes the namespaces with it.
"""

import argparse
import os
import subprocess
import sys

import peerlib

SERVER_ADDRESSES = ["192.0.2.10", "192.0.2.11", "192.0.2.12"]


def run(*command, ns=None):
    argv = list(command)
    if ns is not None:
        argv = ["nsenter", "-t", str(ns), "-n"] + argv
    done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        peerlib.fail("natlab: %s failed: %s" % (" ".join(argv), done.stderr.strip()))
    return done.stdout


def namespace():
    """A new network namespace held by a sleeping child; its pid."""
    holder = subprocess.Popen(["unshare", "-n", "sleep", "infinity"])
    # unshare execs sleep in the new namespace: wait until the pid's namespace is not ours.
    own = os.readlink("/proc/self/ns/net")
    for _ in range(200):
        try:
            if os.readlink("/proc/%d/ns/net" % holder.pid) != own:
                return holder
        except FileNotFoundError:
            pass
        subprocess.run(["sleep", "0.01"])
    peerlib.fail("natlab: the namespace holder did not start")


def link(name_a, ns_a, name_b, ns_b):
    """A veth pair, one end in each namespace (None: this one)."""
    run("ip", "link", "add", name_a, "type", "veth", "peer", "name", name_b)
    if ns_a is not None:
        run("ip", "link", "set", name_a, "netns", str(ns_a))
    if ns_b is not None:
        run("ip", "link", "set", name_b, "netns", str(ns_b))


def address(ns, device, cidr):
    run("ip", "addr", "add", cidr, "dev", device, ns=ns)
    run("ip", "link", "set", device, "up", ns=ns)


def router(ns, inside, outside, symmetric_to=None):
    run("sysctl", "-q", "-w", "net.ipv4.ip_forward=1", ns=ns)
    if symmetric_to is None:
        translation = 'oifname "%s" masquerade' % outside
    else:
        ports = ", ".join("%d : %d" % (i, 20000 + 4 * i) for i in range(8))
        translation = ('oifname "%s" meta l4proto udp snat ip to %s : numgen inc mod 8 map { %s }\n'
                       '    oifname "%s" masquerade' % (outside, symmetric_to, ports, outside))
    rules = """
table ip nat {
  chain postrouting {
    type nat hook postrouting priority srcnat; policy accept;
    %s
  }
}
table inet filter {
  chain input {
    type filter hook input priority filter; policy drop;
    ct state established,related accept
    iifname "lo" accept
  }
  chain forward {
    type filter hook forward priority filter; policy drop;
    ct state established,related accept
    iifname "%s" oifname "%s" accept
  }
}
""" % (translation, inside, outside)
    subprocess.run(["nsenter", "-t", str(ns), "-n", "nft", "-f", "-"], input=rules, text=True, check=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--viewer-nat", choices=["preserving", "symmetric"], default="preserving")
    peerlib.add_common_arguments(ap)
    args = ap.parse_args()
    peer = peerlib.Peer(args.lifetime)
    if os.geteuid() != 0:
        peerlib.fail("natlab: needs root (CAP_NET_ADMIN and CAP_SYS_ADMIN)")

    holders = {name: namespace() for name in ("natv", "internet", "natc", "camera")}
    pid = {name: holder.pid for name, holder in holders.items()}

    run("ip", "link", "set", "lo", "up")
    for name in pid:
        run("ip", "link", "set", "lo", "up", ns=pid[name])

    link("vlan0", None, "lan", pid["natv"])
    link("wan", pid["natv"], "tov", pid["internet"])
    link("toc", pid["internet"], "wan", pid["natc"])
    link("lan", pid["natc"], "eth0", pid["camera"])

    run("ip", "addr", "add", "10.1.0.2/24", "dev", "vlan0")
    run("ip", "link", "set", "vlan0", "up")
    run("ip", "route", "add", "default", "via", "10.1.0.1")
    address(pid["natv"], "lan", "10.1.0.1/24")
    address(pid["natv"], "wan", "198.51.100.2/24")
    run("ip", "route", "add", "default", "via", "198.51.100.1", ns=pid["natv"])
    address(pid["internet"], "tov", "198.51.100.1/24")
    address(pid["internet"], "toc", "203.0.113.1/24")
    for server in SERVER_ADDRESSES:
        run("ip", "addr", "add", server + "/32", "dev", "lo", ns=pid["internet"])
    run("sysctl", "-q", "-w", "net.ipv4.ip_forward=1", ns=pid["internet"])
    address(pid["natc"], "wan", "203.0.113.2/24")
    address(pid["natc"], "lan", "10.2.0.1/24")
    run("ip", "route", "add", "default", "via", "203.0.113.1", ns=pid["natc"])
    address(pid["camera"], "eth0", "10.2.0.2/24")
    run("ip", "route", "add", "default", "via", "10.2.0.1", ns=pid["camera"])

    router(pid["natv"], "lan", "wan", "198.51.100.2" if args.viewer_nat == "symmetric" else None)
    router(pid["natc"], "lan", "wan")

    for name in ("internet", "camera", "natv", "natc"):
        print("NS %s %d" % (name, pid[name]), flush=True)
    peer.ready(1)
    peer.wait()
    for holder in holders.values():
        holder.kill()
        holder.wait()
    # The viewer's end goes with its peer in NAT V; nothing is left in this namespace.
    return 0


if __name__ == "__main__":
    sys.exit(main())
