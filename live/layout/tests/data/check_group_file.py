"""Reads a group layout file with plistlib, independently of the code under test, and compares its
row of slots with the expected one.

Usage: check_group_file.py FILE STORE_NAME GROUP EXPECTED_JSON
EXPECTED_JSON is a list whose items are null (a hole) or [deviceID, MAC, channel, stream, fisheye].
Prints "ok", or the first mismatch and exits 1."""
import json
import plistlib
import sys

HOLE = object()  # an NSNull placeholder


def check(condition, what):
    if not condition:
        print("mismatch:", what)
        sys.exit(1)


def read_archive(raw):
    check(raw.startswith(b"bplist00"), "binary property list")
    plist = plistlib.loads(raw, fmt=plistlib.FMT_BINARY)
    check(plist.get("$archiver") == "NSKeyedArchiver", "$archiver")
    objects = plist["$objects"]
    check(objects[0] == "$null", "$objects[0] is $null")

    def class_entry(entry):
        check(isinstance(entry.get("$class"), plistlib.UID), "$class is a UID")
        return objects[entry["$class"].data]

    def resolve(uid):
        check(isinstance(uid, plistlib.UID), "a reference where a UID belongs: %r" % (uid,))
        if uid.data == 0:
            return None
        entry = objects[uid.data]
        if not isinstance(entry, dict):
            return entry
        cls = class_entry(entry)
        name = cls["$classname"]
        if name == "NSNull":
            return HOLE
        if "NS.keys" in entry:
            return {resolve(k): resolve(v) for k, v in zip(entry["NS.keys"], entry["NS.objects"])}
        if "NS.objects" in entry:
            check(name in ("NSArray", "NSMutableArray"), "array class %s" % name)
            return [resolve(u) for u in entry["NS.objects"]]
        if "NS.data" in entry:
            return entry["NS.data"]
        out = {"$classname": name, "$classes": cls["$classes"]}
        for key, value in entry.items():
            if key != "$class":
                out[key] = resolve(value) if isinstance(value, plistlib.UID) else value
        return out

    return plist["$top"], resolve


path, store_name, group, expected = sys.argv[1], sys.argv[2], sys.argv[3], json.loads(sys.argv[4])
with open(path, "rb") as f:
    top, resolve = read_archive(f.read())
root = resolve(top["Key"])
check(isinstance(root, dict) and store_name in root, "the file holds an entry for %r: %r" % (store_name, root))
items = root[store_name]
check(list(items) == [group], "one item, under the group key: %r" % list(items))
item_top, item_resolve = read_archive(items[group])
slots = item_resolve(item_top["root"])
check(isinstance(slots, list), "the item is an array: %r" % (slots,))
check(len(slots) == len(expected), "%d slots, expected %d" % (len(slots), len(expected)))
for index, (slot, want) in enumerate(zip(slots, expected)):
    if want is None:
        check(slot is HOLE, "slot %d is a null placeholder: %r" % (index, slot))
        continue
    check(isinstance(slot, dict) and slot.get("$classname") == "ViewCellSetting", "slot %d record: %r" % (index, slot))
    check(slot["$classes"] == ["ViewCellSetting", "NSObject"], "class chain %r" % slot["$classes"])
    got = [slot.get(k) for k in ("DeviceID", "MAC", "Channel", "PreferedStreamIndex", "FishEyeViewType")]
    check(got == want, "slot %d holds %r, expected %r" % (index, got, want))
    check(all(type(got[i]) is int for i in (2, 3, 4)), "integers inline in slot %d" % index)
print("ok")
