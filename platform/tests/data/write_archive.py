"""Writes a keyed archive with plistlib, the way other writers lay one out: immutable class
names, strings and data wrapped in their own objects, numbers inline in records, a record
shared by two places. The archive tests decode it with the unarchiver under test."""
import plistlib
import sys

objects = ["$null"]
classes = {}


def add(entry):
    objects.append(entry)
    return plistlib.UID(len(objects) - 1)


def cls(name, *chain):
    if name not in classes:
        classes[name] = add({"$classname": name, "$classes": [name, *chain, "NSObject"]})
    return classes[name]


def instance(class_name, chain, fields):
    entry = dict(fields)
    uid = add(entry)
    entry["$class"] = cls(class_name, *chain)
    return uid


kid = instance("TestRecord", [], {"name": add("kid")})
items = instance("NSArray", [], {"NS.objects": [add(1), plistlib.UID(0), instance("NSNull", [], {})]})
rec = instance("TestRecord", [], {"name": add("from python"), "count": 9, "small": -3, "flag": 7, "ratio": 3,
                                  "items": items, "child": kid})
pairs = [
    ("plain", add("text")),
    ("wrapped", instance("NSMutableString", ["NSString"], {"NS.string": "wrapped text"})),
    ("data", add(b"\x00\x01\xfe")),
    ("wrappedData", instance("NSData", [], {"NS.data": b"\x10\x20"})),
    ("num", add(12)),
    ("neg", add(-7)),
    ("real", add(1.5)),
    ("bool", add(True)),
    (3, add("three")),
    ("rec", rec),
    ("same", rec),
]
keys = [add(k) for k, _ in pairs]
root = instance("NSDictionary", [], {"NS.keys": keys, "NS.objects": [v for _, v in pairs]})
archive = {"$version": 100000, "$archiver": "NSKeyedArchiver", "$top": {"root": root}, "$objects": objects}
with open(sys.argv[1], "wb") as f:
    f.write(plistlib.dumps(archive, fmt=plistlib.FMT_BINARY))
