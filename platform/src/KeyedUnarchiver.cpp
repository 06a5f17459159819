// Reading keyed archives. The bytes come from files on disk that may be damaged, so nothing in
// them is trusted: every reference is checked against "$objects", every entry's type against its
// place, nesting is capped, an object met again while it is being read is a cycle, and shared
// values may not expand into more than the archive's size can justify. The first fault ends the
// reading: from then on every decode gives nil or 0 and error() says what and where.
#include "platform/KeyedArchiver.h"

#include "BinaryPlistShape.h"
#include "KeyedArchiveFormat.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_map>

namespace platform {

using namespace archive;

namespace {

struct DecoderRegistry {
    std::mutex mutex;
    std::unordered_map<std::string, KeyedUnarchiver::Decoder> decoders;
};

DecoderRegistry& registry() {
    static DecoderRegistry r;
    return r;
}

KeyedUnarchiver::Decoder decoderFor(const std::string& className) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.decoders.find(className);
    return it == r.decoders.end() ? KeyedUnarchiver::Decoder{} : it->second;
}

std::string nodeString(plist_t node) {
    std::uint64_t length = 0;
    const char* p = plist_get_string_ptr(node, &length);
    return p == nullptr ? std::string() : std::string(p, length);
}

std::optional<std::uint64_t> uidOf(plist_t node) {
    if (node == nullptr || plist_get_node_type(node) != PLIST_UID)
        return std::nullopt;
    std::uint64_t uid = 0;
    plist_get_uid_val(node, &uid);
    return uid;
}

std::vector<plist_t> arrayItems(plist_t array) {
    std::vector<plist_t> items;
    items.reserve(plist_array_get_size(array));
    plist_array_iter it = nullptr;
    plist_array_new_iter(array, &it);
    for (plist_t item = nullptr;;) {
        plist_array_next_item(array, it, &item);
        if (item == nullptr)
            break;
        items.push_back(item);
    }
    free(it);
    return items;
}

// A number stored inline in a record, or nothing for another type.
std::optional<Value> inlineNumber(plist_t node) {
    switch (node == nullptr ? PLIST_NONE : plist_get_node_type(node)) {
    case PLIST_UINT: {
        std::uint64_t v = 0;
        plist_get_uint_val(node, &v);
        return Value(static_cast<std::int64_t>(v));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return Value(d);
    }
    case PLIST_BOOLEAN: {
        std::uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return Value(b != 0);
    }
    default:
        return std::nullopt;
    }
}

}  // namespace

struct KeyedUnarchiver::Impl {
    PlistPtr root;
    std::vector<plist_t> objects;
    // The dictionary that decode calls read from: "$top", or the record being decoded.
    plist_t current = nullptr;
    std::optional<std::uint64_t> currentUid;
    // Records by entry, so that every reference to one gives the same object. Plain values are
    // decoded again at each reference (they are copies anyway), and each decoding counts
    // towards the budget.
    std::unordered_map<std::uint64_t, Value> records;
    std::vector<bool> inProgress;
    int depth = 0;
    std::size_t produced = 0;
    std::size_t budget = 0;

    ArchiveError code = ArchiveError::None;
    std::string error;
    bool finished = false;
    KeyedUnarchiver* owner = nullptr;

    void fail(ArchiveError c, std::string message) {
        if (code != ArchiveError::None)
            return;
        code = c;
        error = std::move(message);
        current = nullptr;
    }

    void open(std::span<const std::uint8_t> data) {
        if (data.size() > std::numeric_limits<std::uint32_t>::max())
            return fail(ArchiveError::TooLarge, "archive of " + std::to_string(data.size()) + " bytes is too large");
        // Only the binary form: it is what is written, and it keeps the XML parser away from
        // damaged files.
        if (data.size() < 8 || std::memcmp(data.data(), "bplist00", 8) != 0)
            return fail(ArchiveError::NotPropertyList, "not a binary property list");
        if (auto shape = checkBinaryPlistShape(data); !shape.empty())
            return fail(ArchiveError::NotPropertyList, shape);
        plist_t parsed = nullptr;
        plist_from_bin(reinterpret_cast<const char*>(data.data()), static_cast<std::uint32_t>(data.size()), &parsed);
        root.reset(parsed);
        if (parsed == nullptr)
            return fail(ArchiveError::NotPropertyList, "the property list cannot be parsed");
        if (plist_get_node_type(parsed) != PLIST_DICT)
            return fail(ArchiveError::NotKeyedArchive, "not a keyed archive: the top level is not a dictionary");
        plist_t archiver = plist_dict_get_item(parsed, kArchiverKey);
        if (archiver == nullptr || plist_get_node_type(archiver) != PLIST_STRING)
            return fail(ArchiveError::NotKeyedArchive, "not a keyed archive: no $archiver");
        if (nodeString(archiver) != kArchiverName)
            return fail(ArchiveError::NotKeyedArchive,
                        "not a keyed archive: $archiver is \"" + nodeString(archiver) + "\"");
        plist_t top = plist_dict_get_item(parsed, kTopKey);
        if (top == nullptr || plist_get_node_type(top) != PLIST_DICT)
            return fail(ArchiveError::BadLayout, top == nullptr ? "no $top" : "$top is not a dictionary");
        plist_t list = plist_dict_get_item(parsed, kObjectsKey);
        if (list == nullptr || plist_get_node_type(list) != PLIST_ARRAY)
            return fail(ArchiveError::BadLayout, list == nullptr ? "no $objects" : "$objects is not an array");
        objects = arrayItems(list);
        inProgress.assign(objects.size(), false);
        // A well-formed archive decodes into about as many values as it has bytes (every place
        // that holds a value costs a reference); far more can only come from references that
        // share one container many times over, which would grow without bound.
        budget = 8 * data.size() + 65536;
        current = top;
    }

    static std::string where(std::optional<std::uint64_t> from) {
        return from ? "object " + std::to_string(*from) : std::string("$top");
    }

    // The value that `node` (an entry of the current object) refers to; `from` names the object
    // that holds the reference, for the error.
    Value reference(plist_t node, std::optional<std::uint64_t> from) {
        auto uid = uidOf(node);
        if (!uid) {
            fail(ArchiveError::WrongType, where(from) + ": a reference was expected");
            return {};
        }
        return object(*uid, from);
    }

    Value object(std::uint64_t uid, std::optional<std::uint64_t> from) {
        if (code != ArchiveError::None)
            return {};
        if (uid == 0)
            return {};
        if (uid >= objects.size()) {
            fail(ArchiveError::ReferenceOutOfRange,
                 where(from) + ": reference " + std::to_string(uid) + " out of range");
            return {};
        }
        if (auto it = records.find(uid); it != records.end())
            return charge(1, uid) ? it->second : Value();
        if (inProgress[uid]) {
            fail(ArchiveError::ReferenceCycle, where(from) + ": reference cycle through object " + std::to_string(uid));
            return {};
        }
        if (depth >= kMaxArchiveDepth) {
            fail(ArchiveError::TooDeep,
                 "object " + std::to_string(uid) + ": nesting deeper than " + std::to_string(kMaxArchiveDepth));
            return {};
        }
        // Undone however the decoding ends: a record's decoder may throw.
        struct Scope {
            Impl& impl;
            std::uint64_t uid;
            ~Scope() {
                --impl.depth;
                impl.inProgress[uid] = false;
            }
        } scope{*this, uid};
        inProgress[uid] = true;
        ++depth;
        Value v = decodeEntry(uid);
        if (code != ArchiveError::None)
            return {};
        return v;
    }

    // Counts `weight` decoded values (a string or data counts one per 32 bytes as well).
    bool charge(std::size_t weight, std::uint64_t uid) {
        produced += weight;
        if (produced > budget) {
            fail(ArchiveError::TooManyValues,
                 "object " + std::to_string(uid) + ": shared values expand far beyond the archive's size");
            return false;
        }
        return true;
    }

    Value decodeEntry(std::uint64_t uid) {
        plist_t node = objects[uid];
        switch (plist_get_node_type(node)) {
        case PLIST_STRING:
            return charge(1 + sizeOf(node) / 32, uid) ? Value(nodeString(node)) : Value();
        case PLIST_DATA:
            return charge(1 + sizeOf(node) / 32, uid) ? bytesOf(node) : Value();
        case PLIST_UINT:
        case PLIST_REAL:
        case PLIST_BOOLEAN:
            return charge(1, uid) ? *inlineNumber(node) : Value();
        case PLIST_DICT:
            return charge(1, uid) ? decodeInstance(uid, node) : Value();
        default:
            fail(ArchiveError::WrongType, "object " + std::to_string(uid) + ": an entry of an unsupported type");
            return {};
        }
    }

    std::string className(std::uint64_t uid, plist_t node) {
        auto classUid = uidOf(plist_dict_get_item(node, kClassKey));
        const std::string self = "object " + std::to_string(uid);
        if (!classUid) {
            fail(ArchiveError::WrongType, self + ": no $class reference");
            return {};
        }
        if (*classUid == 0 || *classUid >= objects.size()) {
            fail(ArchiveError::ReferenceOutOfRange,
                 self + ": reference " + std::to_string(*classUid) + " out of range");
            return {};
        }
        plist_t entry = objects[*classUid];
        if (plist_get_node_type(entry) != PLIST_DICT) {
            fail(ArchiveError::WrongType, self + ": class entry " + std::to_string(*classUid) + " is not a dictionary");
            return {};
        }
        plist_t name = plist_dict_get_item(entry, kClassNameKey);
        if (name == nullptr || plist_get_node_type(name) != PLIST_STRING) {
            fail(ArchiveError::MissingClassName,
                 self + ": class entry " + std::to_string(*classUid) + " has no $classname");
            return {};
        }
        return nodeString(name);
    }

    // The UID list under `key` of a container entry.
    std::optional<std::vector<plist_t>> referenceList(std::uint64_t uid, plist_t node, const char* key) {
        plist_t list = plist_dict_get_item(node, key);
        if (list == nullptr || plist_get_node_type(list) != PLIST_ARRAY) {
            fail(ArchiveError::WrongType, "object " + std::to_string(uid) + ": " + key + " is not an array");
            return std::nullopt;
        }
        return arrayItems(list);
    }

    Value decodeInstance(std::uint64_t uid, plist_t node) {
        const std::string name = className(uid, node);
        if (code != ArchiveError::None)
            return {};
        if (name == "NSArray" || name == "NSMutableArray") {
            auto items = referenceList(uid, node, kObjectsListKey);
            if (!items)
                return {};
            Array out;
            out.reserve(items->size());
            for (plist_t item : *items) {
                out.push_back(reference(item, uid));
                if (code != ArchiveError::None)
                    return {};
            }
            return Value(std::move(out));
        }
        if (name == "NSDictionary" || name == "NSMutableDictionary")
            return decodeDictionary(uid, node);
        if (name == "NSNull")
            return Value(Null{});
        if (name == "NSString" || name == "NSMutableString")
            return wrapped(uid, node, kStringKey, PLIST_STRING);
        if (name == "NSData" || name == "NSMutableData")
            return wrapped(uid, node, kDataKey, PLIST_DATA);
        auto decoder = decoderFor(name);
        if (!decoder) {
            fail(ArchiveError::UnknownClass, "object " + std::to_string(uid) + ": unknown class \"" + name + "\"");
            return {};
        }
        // The record's decoder reads its own keys only, and the keys of the record that holds it
        // come back when it returns.
        struct Scope {
            Impl& impl;
            plist_t outer;
            std::optional<std::uint64_t> outerUid;
            ~Scope() {
                // After a failure nothing is read any more.
                impl.current = impl.code == ArchiveError::None ? outer : nullptr;
                impl.currentUid = outerUid;
            }
        } scope{*this, current, currentUid};
        current = node;
        currentUid = uid;
        std::shared_ptr<Object> record = decoder(*owner);
        if (code != ArchiveError::None)
            return {};
        Value v = record ? Value(std::move(record)) : Value();
        records.emplace(uid, v);
        return v;
    }

    Value decodeDictionary(std::uint64_t uid, plist_t node) {
        auto keys = referenceList(uid, node, kKeysKey);
        if (!keys)
            return {};
        auto values = referenceList(uid, node, kObjectsListKey);
        if (!values)
            return {};
        if (keys->size() != values->size()) {
            fail(ArchiveError::WrongType, "object " + std::to_string(uid) + ": " + std::to_string(keys->size()) +
                                              " keys for " + std::to_string(values->size()) + " values");
            return {};
        }
        Dictionary out;
        for (std::size_t i = 0; i < keys->size(); ++i) {
            Value key = reference((*keys)[i], uid);
            Value value = reference((*values)[i], uid);
            if (code != ArchiveError::None)
                return {};
            if (auto s = key.get_if<std::string>()) {
                out.set(std::move(*s), std::move(value));
            } else if (auto n = key.get_if<std::int64_t>()) {
                out.set(*n, std::move(value));
            } else {
                fail(ArchiveError::BadKey,
                     "object " + std::to_string(uid) + ": key " + std::to_string(i) + " is not a string or an integer");
                return {};
            }
        }
        return Value(std::move(out));
    }

    // NSString and NSData written as objects of their own: the text or bytes under one key,
    // inline or by reference.
    Value wrapped(std::uint64_t uid, plist_t node, const char* key, plist_type type) {
        plist_t inner = plist_dict_get_item(node, key);
        Value v;
        if (uidOf(inner))
            v = reference(inner, uid);
        else if (inner != nullptr && plist_get_node_type(inner) == type && charge(sizeOf(inner) / 32, uid))
            v = type == PLIST_STRING ? Value(nodeString(inner)) : bytesOf(inner);
        if (code != ArchiveError::None)
            return {};
        if ((type == PLIST_STRING && !v.is<std::string>()) || (type == PLIST_DATA && !v.is<Bytes>())) {
            fail(ArchiveError::WrongType, "object " + std::to_string(uid) + ": " + key + " missing or of another type");
            return {};
        }
        return v;
    }

    static std::uint64_t sizeOf(plist_t node) {
        std::uint64_t length = 0;
        if (plist_get_node_type(node) == PLIST_STRING)
            plist_get_string_ptr(node, &length);
        else
            plist_get_data_ptr(node, &length);
        return length;
    }

    static Value bytesOf(plist_t node) {
        std::uint64_t length = 0;
        const char* p = plist_get_data_ptr(node, &length);
        const auto* b = reinterpret_cast<const std::uint8_t*>(p);
        return Value(p == nullptr ? Bytes() : Bytes(b, b + length));
    }

    plist_t entry(std::string_view key) const {
        if (code != ArchiveError::None || finished || current == nullptr)
            return nullptr;
        return plist_dict_get_item(current, escapedKey(key).c_str());
    }

    // A number under `key`: inline, or an object that is a number.
    std::optional<Value> number(std::string_view key) {
        plist_t node = entry(key);
        if (node == nullptr)
            return std::nullopt;
        if (auto n = inlineNumber(node))
            return n;
        if (!uidOf(node))
            return std::nullopt;
        Value v = reference(node, currentUid);
        if (v.is<std::int64_t>() || v.is<double>() || v.is<bool>())
            return v;
        return std::nullopt;
    }
};

void KeyedUnarchiver::registerClass(std::string className, Decoder decoder) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.decoders[std::move(className)] = std::move(decoder);
}

KeyedUnarchiver::KeyedUnarchiver(std::span<const std::uint8_t> data) : impl_(std::make_unique<Impl>()) {
    impl_->owner = this;
    impl_->open(data);
}

KeyedUnarchiver::~KeyedUnarchiver() = default;

bool KeyedUnarchiver::failed() const { return impl_->code != ArchiveError::None; }
ArchiveError KeyedUnarchiver::errorCode() const { return impl_->code; }
const std::string& KeyedUnarchiver::error() const { return impl_->error; }

bool KeyedUnarchiver::containsValue(std::string_view key) const { return impl_->entry(key) != nullptr; }

Value KeyedUnarchiver::decodeObject(std::string_view key) {
    plist_t node = impl_->entry(key);
    if (node == nullptr)
        return {};
    return impl_->reference(node, impl_->currentUid);
}

std::int64_t KeyedUnarchiver::decodeInt64(std::string_view key) {
    auto n = impl_->number(key);
    return n ? n->asInt64().value_or(0) : 0;
}

std::int32_t KeyedUnarchiver::decodeInt32(std::string_view key) {
    const auto v = decodeInt64(key);
    // Saturates: a stored value outside 32 bits reads as the nearest one that fits.
    if (v > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (v < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

bool KeyedUnarchiver::decodeBool(std::string_view key) {
    auto n = impl_->number(key);
    if (!n)
        return false;
    if (auto d = n->get_if<double>())
        return *d != 0;
    return n->asInt64().value_or(0) != 0;
}

double KeyedUnarchiver::decodeDouble(std::string_view key) {
    auto n = impl_->number(key);
    return n ? n->asDouble().value_or(0) : 0;
}

void KeyedUnarchiver::finishDecoding() {
    // A record's decoder still holds entries of the archive.
    if (impl_->depth > 0)
        return;
    impl_->finished = true;
    impl_->records.clear();
    impl_->objects.clear();
    impl_->current = nullptr;
    impl_->root.reset();
}

std::optional<Value> KeyedUnarchiver::unarchiveObjectWithData(std::span<const std::uint8_t> data, std::string* error) {
    KeyedUnarchiver coder(data);
    Value root = coder.decodeObject(kRootKey);
    if (coder.failed()) {
        if (error != nullptr)
            *error = coder.error();
        return std::nullopt;
    }
    coder.finishDecoding();
    return root;
}

}  // namespace platform
