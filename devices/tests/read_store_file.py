#!/usr/bin/python3
"""Reads a per-user store file with tools independent of the application: openssl for the
whole-file cipher and plistlib for the keyed archives. Prints the file as one line of JSON:
{"top": [top-level keys], "root": {file name: {item key: decoded item}}}, where each item is
itself decoded from its own keyed archive; a record shows as its fields plus "$classname".
An encrypted file's check (marker, then HMAC-SHA256 under an HKDF-SHA256 key of the pass phrase)
is verified with Python's hmac before the cipher text goes to openssl.

usage: read_store_file.py FILE [PASS_PHRASE]   (no pass phrase: a plain file)
"""
import hashlib
import hmac
import json
import plistlib
import subprocess
import sys


MARKER = b"orvisto-check-v1"
CHECK_LABEL = b"per-user file integrity check, HMAC-SHA256, v1"


def check_key(phrase):
    # RFC 5869 with no salt (HashLen zero bytes) and one output block.
    prk = hmac.new(b"\0" * 32, phrase.encode("utf-8"), hashlib.sha256).digest()
    return hmac.new(prk, CHECK_LABEL + b"\x01", hashlib.sha256).digest()


def decrypt(path, phrase):
    with open(path, "rb") as f:
        data = f.read()
    cipher = data
    if len(data) >= 64 and data[-48:-32] == MARKER:
        expected = hmac.new(check_key(phrase), data[:-32], hashlib.sha256).digest()
        if not hmac.compare_digest(expected, data[-32:]):
            raise SystemExit("the file's check does not match")
        cipher = data[:-48]
    key = hashlib.sha256(phrase.encode("utf-8")).hexdigest()
    return subprocess.run(
        ["openssl", "enc", "-d", "-aes-256-cbc", "-K", key, "-iv", "0" * 32],
        input=cipher, check=True, capture_output=True).stdout


def load_archive(data):
    if not data.startswith(b"bplist00"):
        raise SystemExit("not a binary property list")
    archive = plistlib.loads(data)
    if archive.get("$archiver") != "NSKeyedArchiver" or archive.get("$version") != 100000:
        raise SystemExit("not a keyed archive: %r" % {k: archive.get(k) for k in ("$archiver", "$version")})
    objects = archive["$objects"]
    if objects[0] != "$null":
        raise SystemExit("first object is not $null")
    return archive["$top"], objects


def resolve(value, objects):
    if isinstance(value, plistlib.UID):
        value = objects[value.data]
        if value == "$null":
            return None
    if isinstance(value, dict) and "$class" in value:
        cls = objects[value["$class"].data]
        if "NS.keys" in value:
            keys = [resolve(k, objects) for k in value["NS.keys"]]
            vals = [resolve(v, objects) for v in value["NS.objects"]]
            return dict(zip(keys, vals))
        if "NS.objects" in value:
            return [resolve(v, objects) for v in value["NS.objects"]]
        record = {"$classname": cls["$classname"]}
        for key, field in value.items():
            if key != "$class":
                record[key] = resolve(field, objects)
        return record
    if isinstance(value, list):
        return [resolve(v, objects) for v in value]
    return value


def main():
    path = sys.argv[1]
    if len(sys.argv) > 2:
        data = decrypt(path, sys.argv[2])
    else:
        with open(path, "rb") as f:
            data = f.read()
    top, objects = load_archive(data)
    root = resolve(top["Key"], objects)
    out = {}
    for name, items in root.items():
        out[name] = {}
        for key, item in items.items():
            if not isinstance(item, bytes):
                raise SystemExit("item %s is not data" % key)
            item_top, item_objects = load_archive(item)
            out[name][key] = resolve(item_top["root"], item_objects)
    print(json.dumps({"top": sorted(top.keys()), "root": out}, sort_keys=True, separators=(",", ":")))


main()
