"""Reads a keyed archive written by the archive tests with plistlib, independently of the code
under test, and checks its layout and values. Prints "ok", or the first mismatch and exits 1."""
import plistlib
import sys

NULL = object()  # an NSNull placeholder

CHAINS = {
    "NSMutableDictionary": ["NSMutableDictionary", "NSDictionary", "NSObject"],
    "NSMutableArray": ["NSMutableArray", "NSArray", "NSObject"],
    "NSNull": ["NSNull", "NSObject"],
    "TestRecord": ["TestRecord", "NSObject"],
}


def check(condition, what):
    if not condition:
        print("mismatch:", what)
        sys.exit(1)


with open(sys.argv[1], "rb") as f:
    raw = f.read()
check(raw.startswith(b"bplist00"), "binary property list")
plist = plistlib.loads(raw, fmt=plistlib.FMT_BINARY)
check(set(plist) == {"$archiver", "$version", "$top", "$objects"}, "top-level keys %r" % sorted(plist))
check(plist["$archiver"] == "NSKeyedArchiver", "$archiver")
check(plist["$version"] == 100000, "$version")
objects = plist["$objects"]
check(objects[0] == "$null", "$objects[0] is $null")
top = plist["$top"]
check(list(top) == ["root"] and isinstance(top["root"], plistlib.UID), "$top holds root as a UID")

classes = [o for o in objects if isinstance(o, dict) and "$classname" in o]
names = [c["$classname"] for c in classes]
check(len(names) == len(set(names)), "each class entry once: %r" % names)
for c in classes:
    check(c["$classes"] == CHAINS[c["$classname"]], "class chain of %s" % c["$classname"])


def class_of(entry):
    check(isinstance(entry["$class"], plistlib.UID), "$class is a UID")
    return objects[entry["$class"].data]["$classname"]


def resolve(uid):
    check(isinstance(uid, plistlib.UID), "a reference where a UID belongs: %r" % (uid,))
    if uid.data == 0:
        return None
    entry = objects[uid.data]
    if not isinstance(entry, dict):
        return entry
    name = class_of(entry)
    if name == "NSNull":
        return NULL
    if name == "NSMutableArray":
        return [resolve(u) for u in entry["NS.objects"]]
    if name == "NSMutableDictionary":
        check(len(entry["NS.keys"]) == len(entry["NS.objects"]), "NS.keys and NS.objects of one length")
        return {resolve(k): resolve(v) for k, v in zip(entry["NS.keys"], entry["NS.objects"])}
    if name == "TestRecord":
        out = {"$uid": uid.data}
        for key, value in entry.items():
            if key != "$class":
                out[key] = resolve(value) if isinstance(value, plistlib.UID) else value
        return out
    check(False, "unexpected class " + name)


root = resolve(top["root"])
expected_plain = {
    "text": "h\u00e9llo \U0001F600",
    "int": -42,
    "big": 9223372036854775807,
    "real": 0.25,
    "yes": True,
    "no": False,
    "bytes": b"\x00\x01\x02\xff",
    "empty": [],
    "list": [1, None, NULL, "x"],
    7: "seven",
}
for key, value in expected_plain.items():
    check(key in root, "key %r present" % (key,))
    got = root[key]
    check(got is value if value is NULL else (got == value and type(got) is type(value)),
          "value of %r: %r" % (key, got))

rec = root["rec"]
check(root["again"]["$uid"] == rec["$uid"], "a record referenced twice is written once")
check(sum(1 for o in objects if isinstance(o, dict) and "$class" in o and class_of(o) == "TestRecord") == 2,
      "two record entries (the record and its child)")
check(rec["name"] == "Cam\u00e9ra 1", "record name")
check(rec["count"] == -5 and type(rec["count"]) is int, "count inline as an integer")
check(rec["small"] == 32000 and type(rec["small"]) is int, "small inline as an integer")
check(rec["flag"] is True, "flag inline as a boolean")
check(rec["ratio"] == 2.5 and type(rec["ratio"]) is float, "ratio inline as a real")
check(rec["items"][0] == "a" and rec["items"][1] is NULL, "record items")
check(rec["note"] == "n", "record note")
kid = rec["child"]
check(kid["name"] == "kid" and kid["count"] == 1 << 40, "child record")
check("note" not in kid and kid["child"] is None, "child without note and without child")
print("ok")
