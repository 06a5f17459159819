/*
 * Implements Dictionary, a map with value semantics, and the lenient conversions of Value.
 * Dictionary keeps its entries behind map_, which is allocated in each constructor, so the methods
 * use it without a null check. Lookups by text or integer build a Key and end in the find()
 * overloads that take one; a miss gives a null pointer there and a shared nil from operator[] and
 * at().
 */
#include "platform/Value.h"

namespace platform {

Object::~Object() = default;

namespace {
// Static, so the reference handed out for a missing key stays valid after the call. It is const
// because all misses share it.
const Value& nilValue() {
    static const Value nil;
    return nil;
}
}  // namespace

Dictionary::Dictionary() : map_(std::make_unique<Map>()) {}
Dictionary::Dictionary(std::initializer_list<std::pair<const Key, Value>> entries)
    : map_(std::make_unique<Map>(entries)) {}
Dictionary::Dictionary(const Dictionary& other) : map_(std::make_unique<Map>(*other.map_)) {}
// A moved-from dictionary is left empty, never without its map.
Dictionary::Dictionary(Dictionary&& other) noexcept : map_(std::make_unique<Map>()) { map_.swap(other.map_); }
// Copies the entries into the existing map, so the two dictionaries stay independent afterwards.
Dictionary& Dictionary::operator=(const Dictionary& other) {
    if (this != &other)
        *map_ = *other.map_;
    return *this;
}
// The swap hands this dictionary's old entries to other, where clear() drops them; both sides
// still own a map.
Dictionary& Dictionary::operator=(Dictionary&& other) noexcept {
    map_.swap(other.map_);
    other.map_->clear();
    return *this;
}
Dictionary::~Dictionary() = default;

const Value* Dictionary::find(const Key& key) const {
    auto it = map_->find(key);
    return it == map_->end() ? nullptr : &it->second;
}
Value* Dictionary::find(const Key& key) {
    auto it = map_->find(key);
    return it == map_->end() ? nullptr : &it->second;
}
const Value* Dictionary::find(std::string_view key) const { return find(Key(std::string(key))); }
const Value* Dictionary::find(std::int64_t key) const { return find(Key(key)); }
Value* Dictionary::find(std::string_view key) { return find(Key(std::string(key))); }
Value* Dictionary::find(std::int64_t key) { return find(Key(key)); }

// A miss does not insert an entry, unlike operator[] on a standard map.
const Value& Dictionary::operator[](std::string_view key) const {
    const Value* v = find(key);
    return v ? *v : nilValue();
}
const Value& Dictionary::operator[](std::int64_t key) const {
    const Value* v = find(key);
    return v ? *v : nilValue();
}
const Value& Dictionary::at(const Key& key) const {
    const Value* v = find(key);
    return v ? *v : nilValue();
}

// Adds the key or replaces its existing value.
void Dictionary::set(Key key, Value value) { (*map_)[std::move(key)] = std::move(value); }
bool Dictionary::remove(const Key& key) { return map_->erase(key) > 0; }
void Dictionary::clear() { map_->clear(); }
// On a shared key the value from other wins; keys found only here are kept.
void Dictionary::merge(const Dictionary& other) {
    for (const auto& [k, v] : *other.map_)
        (*map_)[k] = v;
}

std::size_t Dictionary::size() const { return map_->size(); }
bool Dictionary::empty() const { return map_->empty(); }
Dictionary::const_iterator Dictionary::begin() const { return map_->begin(); }
Dictionary::const_iterator Dictionary::end() const { return map_->end(); }
Dictionary::iterator Dictionary::begin() { return map_->begin(); }
Dictionary::iterator Dictionary::end() { return map_->end(); }

// Compares the entries, not the map_ pointers, so separate copies can be equal.
bool operator==(const Dictionary& a, const Dictionary& b) { return *a.map_ == *b.map_; }

std::optional<std::int64_t> Value::asInt64() const {
    if (auto i = get_if<std::int64_t>())
        return *i;
    if (auto b = get_if<bool>())
        return *b ? 1 : 0;
    // The cast drops the fraction: 2.9 gives 2 and -2.9 gives -2. The upper bound is strict
    // because 2^63 is a valid double but one past the largest int64, and NaN fails both
    // comparisons.
    if (auto d = get_if<double>()) {
        // Out of range or not a number reads as nothing rather than as an undefined cast.
        if (*d >= -9223372036854775808.0 && *d < 9223372036854775808.0)
            return static_cast<std::int64_t>(*d);
        return std::nullopt;
    }
    return std::nullopt;
}

// Integers beyond 2^53 may round: 9007199254740993 becomes 9007199254740992.
std::optional<double> Value::asDouble() const {
    if (auto d = get_if<double>())
        return *d;
    if (auto i = get_if<std::int64_t>())
        return static_cast<double>(*i);
    if (auto b = get_if<bool>())
        return *b ? 1.0 : 0.0;
    return std::nullopt;
}

// NaN compares unequal to zero and so reads as true.
std::optional<bool> Value::asBool() const {
    if (auto b = get_if<bool>())
        return *b;
    if (auto i = get_if<std::int64_t>())
        return *i != 0;
    if (auto d = get_if<double>())
        return *d != 0.0;
    return std::nullopt;
}

// Numbers and booleans are not formatted as text; they give nullopt.
std::optional<std::string> Value::asString() const {
    if (auto s = get_if<std::string>())
        return *s;
    return std::nullopt;
}

bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

}  // namespace platform
