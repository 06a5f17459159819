// Writing keyed archives: every value becomes an entry of "$objects" (plain strings, numbers and
// data as themselves; arrays, dictionaries, null placeholders and records as dictionaries with a
// "$class" reference), and the places that hold it refer to it by its index (a UID).
#include "platform/KeyedArchiver.h"

#include "KeyedArchiveFormat.h"

#include <map>
#include <unordered_map>
#include <utility>

namespace platform {

using namespace archive;

std::vector<std::string> Coding::archiveClassChain() const { return {archiveClassName(), "NSObject"}; }

namespace {

// Text in a property list is Unicode: a byte sequence that is not UTF-8 would cut the string
// short where the writer stops converting it, so each byte of a broken sequence becomes U+FFFD
// and the rest of the text survives.
std::string validUtf8(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        const auto c = static_cast<unsigned char>(in[i]);
        std::size_t length = 0;
        std::uint32_t min = 0;
        if (c < 0x80) {
            length = 1;
        } else if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            min = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            min = 0x10000;
        }
        bool ok = length != 0 && i + length <= in.size();
        std::uint32_t code = length == 1 ? c : (c & (0x7F >> length));
        for (std::size_t k = 1; ok && k < length; ++k) {
            const auto t = static_cast<unsigned char>(in[i + k]);
            ok = (t & 0xC0) == 0x80;
            code = (code << 6) | (t & 0x3F);
        }
        ok = ok && code >= min && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
        if (ok) {
            out.append(in.substr(i, length));
            i += length;
        } else {
            out.append("\xEF\xBF\xBD");
            ++i;
        }
    }
    return out;
}

}  // namespace

struct KeyedArchiver::Impl {
    PlistPtr objects{plist_new_array()};
    PlistPtr top{plist_new_dict()};
    // The dictionary that encode calls write into: "$top", or the record being encoded.
    plist_t current = top.get();
    std::uint64_t count = 0;

    // Records already written, by identity; the pointers keep them alive so that an address is
    // never reused for another record during one archive.
    std::unordered_map<const Object*, std::uint64_t> written;
    std::vector<std::shared_ptr<Object>> keepAlive;
    std::map<std::string, std::uint64_t, std::less<>> classes;
    std::map<std::string, std::uint64_t, std::less<>> strings;
    std::uint64_t nullPlaceholder = 0;

    bool finished = false;
    // How many records' encodeWithCoder are running: the archive cannot be finished under them.
    int recordsOpen = 0;
    Bytes data;
    ArchiveError code = ArchiveError::None;
    std::string error;

    Impl() { append(plist_new_string(kNullName)); }

    std::uint64_t append(plist_t node) {
        plist_array_append_item(objects.get(), node);
        return count++;
    }

    void fail(ArchiveError c, std::string message) {
        if (code != ArchiveError::None)
            return;
        code = c;
        error = std::move(message);
    }

    bool writable() {
        if (finished)
            fail(ArchiveError::OutOfOrder, "encode after finishEncoding");
        return !finished;
    }

    void set(const std::string_view key, plist_t node) {
        plist_dict_set_item(current, text(escapedKey(key)).c_str(), node);
    }

    std::uint64_t classEntry(const std::string& name, const std::vector<std::string>& chain) {
        if (auto it = classes.find(name); it != classes.end())
            return it->second;
        plist_t entry = plist_new_dict();
        plist_dict_set_item(entry, kClassNameKey, plist_new_string(text(name).c_str()));
        plist_t list = plist_new_array();
        for (const auto& c : chain)
            plist_array_append_item(list, plist_new_string(text(c).c_str()));
        plist_dict_set_item(entry, kClassesKey, list);
        const auto uid = append(entry);
        classes.emplace(name, uid);
        return uid;
    }

    // Text as the writer takes it: valid UTF-8, up to the first NUL.
    std::string text(std::string_view s) {
        if (s.find('\0') != std::string_view::npos) {
            fail(ArchiveError::TextCut, "text with a NUL character is written up to it");
            s = s.substr(0, s.find('\0'));
        }
        return validUtf8(s);
    }

    std::uint64_t string(const std::string& s) {
        if (auto it = strings.find(s); it != strings.end())
            return it->second;
        const auto uid = append(plist_new_string(text(s).c_str()));
        strings.emplace(s, uid);
        return uid;
    }

    // A container entry is placed before what it holds, as the platform's archiver does.
    std::pair<plist_t, std::uint64_t> container() {
        plist_t dict = plist_new_dict();
        return {dict, append(dict)};
    }

    std::uint64_t value(const Value& v) {
        return std::visit([this](const auto& x) { return encode(x); }, v.storage());
    }

    std::uint64_t encode(const std::monostate&) { return 0; }
    std::uint64_t encode(const Null&) {
        if (nullPlaceholder == 0) {
            auto [dict, uid] = container();
            nullPlaceholder = uid;
            plist_dict_set_item(dict, kClassKey, plist_new_uid(classEntry("NSNull", {"NSNull", "NSObject"})));
        }
        return nullPlaceholder;
    }
    std::uint64_t encode(bool b) { return append(plist_new_bool(b ? 1 : 0)); }
    std::uint64_t encode(std::int64_t i) { return append(plist_new_uint(static_cast<std::uint64_t>(i))); }
    std::uint64_t encode(double d) { return append(plist_new_real(d)); }
    std::uint64_t encode(const std::string& s) { return string(s); }
    std::uint64_t encode(const Bytes& b) {
        return append(plist_new_data(reinterpret_cast<const char*>(b.data()), b.size()));
    }
    std::uint64_t encode(const Array& a) {
        auto [dict, uid] = container();
        plist_t list = plist_new_array();
        plist_dict_set_item(dict, kObjectsListKey, list);
        for (const auto& item : a)
            plist_array_append_item(list, plist_new_uid(value(item)));
        plist_dict_set_item(dict, kClassKey,
                            plist_new_uid(classEntry("NSMutableArray", {"NSMutableArray", "NSArray", "NSObject"})));
        return uid;
    }
    std::uint64_t encode(const Dictionary& d) {
        auto [dict, uid] = container();
        plist_t keys = plist_new_array();
        plist_t values = plist_new_array();
        plist_dict_set_item(dict, kKeysKey, keys);
        plist_dict_set_item(dict, kObjectsListKey, values);
        for (const auto& [key, item] : d) {
            const auto keyUid = std::holds_alternative<std::string>(key) ? string(std::get<std::string>(key))
                                                                         : encode(std::get<std::int64_t>(key));
            plist_array_append_item(keys, plist_new_uid(keyUid));
            plist_array_append_item(values, plist_new_uid(value(item)));
        }
        plist_dict_set_item(
            dict, kClassKey,
            plist_new_uid(classEntry("NSMutableDictionary", {"NSMutableDictionary", "NSDictionary", "NSObject"})));
        return uid;
    }
    std::uint64_t encode(const std::shared_ptr<Object>& object) {
        if (!object)
            return 0;
        if (auto it = written.find(object.get()); it != written.end())
            return it->second;
        const auto* record = dynamic_cast<const Coding*>(object.get());
        if (record == nullptr) {
            fail(ArchiveError::NotEncodable, "an object that is not a Coding record is written as nil");
            return 0;
        }
        auto [dict, uid] = container();
        // Known before its keys are written, so a record reached again from inside itself is
        // referenced rather than written without end.
        written.emplace(object.get(), uid);
        keepAlive.push_back(object);
        // Restored however encodeWithCoder ends, so that an exception leaves the archiver writing
        // where it was.
        struct Scope {
            Impl& impl;
            plist_t outer;
            ~Scope() {
                impl.current = outer;
                --impl.recordsOpen;
            }
        } scope{*this, current};
        current = dict;
        ++recordsOpen;
        record->encodeWithCoder(*owner);
        plist_dict_set_item(dict, kClassKey,
                            plist_new_uid(classEntry(record->archiveClassName(), record->archiveClassChain())));
        return uid;
    }

    KeyedArchiver* owner = nullptr;
};

KeyedArchiver::KeyedArchiver() : impl_(std::make_unique<Impl>()) { impl_->owner = this; }
KeyedArchiver::~KeyedArchiver() = default;

void KeyedArchiver::encodeObject(const Value& value, std::string_view key) {
    if (!impl_->writable())
        return;
    // The entry is set after the value is written: writing it may switch to a record's keys and back.
    const auto uid = impl_->value(value);
    impl_->set(key, plist_new_uid(uid));
}

void KeyedArchiver::encodeInt64(std::int64_t value, std::string_view key) {
    if (impl_->writable())
        impl_->set(key, plist_new_uint(static_cast<std::uint64_t>(value)));
}

void KeyedArchiver::encodeInt32(std::int32_t value, std::string_view key) { encodeInt64(value, key); }

void KeyedArchiver::encodeBool(bool value, std::string_view key) {
    if (impl_->writable())
        impl_->set(key, plist_new_bool(value ? 1 : 0));
}

void KeyedArchiver::encodeDouble(double value, std::string_view key) {
    if (impl_->writable())
        impl_->set(key, plist_new_real(value));
}

void KeyedArchiver::finishEncoding() {
    if (impl_->finished)
        return;
    if (impl_->recordsOpen > 0) {
        impl_->fail(ArchiveError::OutOfOrder, "finishEncoding from inside a record's encodeWithCoder");
        return;
    }
    impl_->finished = true;
    PlistPtr root{plist_new_dict()};
    plist_dict_set_item(root.get(), kVersionKey, plist_new_uint(kVersion));
    plist_dict_set_item(root.get(), kArchiverKey, plist_new_string(std::string(kArchiverName).c_str()));
    plist_dict_set_item(root.get(), kTopKey, impl_->top.release());
    plist_dict_set_item(root.get(), kObjectsKey, impl_->objects.release());
    impl_->current = nullptr;
    char* out = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(root.get(), &out, &length);
    if (out != nullptr) {
        impl_->data.assign(reinterpret_cast<const std::uint8_t*>(out),
                           reinterpret_cast<const std::uint8_t*>(out) + length);
        plist_to_bin_free(out);
    }
    impl_->written.clear();
    impl_->keepAlive.clear();
}

const Bytes& KeyedArchiver::encodedData() const { return impl_->data; }
bool KeyedArchiver::failed() const { return impl_->code != ArchiveError::None; }
ArchiveError KeyedArchiver::errorCode() const { return impl_->code; }
const std::string& KeyedArchiver::error() const { return impl_->error; }

Bytes KeyedArchiver::archivedDataWithRootObject(const Value& root) {
    KeyedArchiver archiver;
    archiver.encodeObject(root, kRootKey);
    archiver.finishEncoding();
    return archiver.encodedData();
}

Bytes KeyedArchiver::archivedDataWithRootObject(const Value& root, std::string* error) {
    KeyedArchiver archiver;
    archiver.encodeObject(root, kRootKey);
    archiver.finishEncoding();
    if (archiver.failed()) {
        if (error != nullptr)
            *error = archiver.error();
        return {};
    }
    return archiver.encodedData();
}

}  // namespace platform
