#!/usr/bin/env python3
"""A test certificate authority for the HTTPS fixtures (openssl, standard library only).

    testca.py --dir D [--name leaf]

Makes, in folder D, a CA (ca.pem, ca.key) unless it is there already, and a leaf certificate
signed by it for 127.0.0.1, 127.0.0.2 to 127.0.0.5 and localhost (<name>.pem, <name>.key), and a
self-signed certificate from outside the CA for the same names (untrusted.pem, untrusted.key).
Prints "CA <path>" and "LEAF <cert> <key>" and "UNTRUSTED <cert> <key>", one line each.

From another peer script: ``import testca; paths = testca.make(folder)`` gives a dict with the
keys "ca", "cert", "key", "untrusted_cert" and "untrusted_key". A test gives the CA file to the
client as its extra trust anchor; keys are new for every folder, valid for two days.
"""

import argparse
import os
import sys

import peerlib

SUBJECT_ALT_NAMES = ("subjectAltName=IP:127.0.0.1,IP:127.0.0.2,IP:127.0.0.3,IP:127.0.0.4,IP:127.0.0.5,"
                     "DNS:localhost")
_EC_KEY = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"]


def _openssl(*argv):
    try:
        peerlib.run(["openssl", *argv], 30)
    except (OSError, RuntimeError) as e:
        peerlib.fail(f"openssl failed (package openssl): {e}")


def make(folder, name="leaf"):
    """Makes the CA (once per folder), a leaf signed by it and an untrusted self-signed
    certificate in folder; returns their paths."""
    os.makedirs(folder, exist_ok=True)
    path = lambda f: os.path.join(folder, f)
    ca, ca_key = path("ca.pem"), path("ca.key")
    if not (os.path.exists(ca) and os.path.exists(ca_key)):
        _openssl("req", "-x509", *_EC_KEY, "-nodes", "-keyout", ca_key, "-out", ca, "-days", "2",
                 "-subj", "/CN=Tidewell Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    cert, key, csr = path(f"{name}.pem"), path(f"{name}.key"), path(f"{name}.csr")
    ext = path(f"{name}.ext")
    with open(ext, "w") as f:
        f.write(SUBJECT_ALT_NAMES.replace("=", " = ", 1) + "\n"
                "basicConstraints = CA:FALSE\nextendedKeyUsage = serverAuth\n")
    _openssl("req", "-new", *_EC_KEY, "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1")
    _openssl("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert,
             "-days", "2", "-extfile", ext)
    untrusted, untrusted_key = path("untrusted.pem"), path("untrusted.key")
    _openssl("req", "-x509", *_EC_KEY, "-nodes", "-keyout", untrusted_key, "-out", untrusted, "-days", "2",
             "-subj", "/CN=127.0.0.1", "-addext", SUBJECT_ALT_NAMES)
    for f in (ca_key, key, untrusted_key):
        os.chmod(f, 0o600)
    return {"ca": ca, "cert": cert, "key": key, "untrusted_cert": untrusted, "untrusted_key": untrusted_key}


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--dir", required=True)
    ap.add_argument("--name", default="leaf")
    args = ap.parse_args()
    paths = make(args.dir, args.name)
    print(f"CA {paths['ca']}")
    print(f"LEAF {paths['cert']} {paths['key']}")
    print(f"UNTRUSTED {paths['untrusted_cert']} {paths['untrusted_key']}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
