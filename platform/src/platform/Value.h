// The value model shared by the platform layer: what a notification's user information, a
// user default, a keyed archive and the application's in-memory collections hold.
//
// Values have value semantics (copying a Value copies its arrays and dictionaries) except for
// objects, which are shared: a `std::shared_ptr<Object>` in a Value is the same record for every
// holder, as the application's records are shared between a collection and its readers.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

using Bytes = std::vector<std::uint8_t>;

// Base of every reference object that can sit in a Value (records, controllers' models...).
class Object {
public:
    virtual ~Object();
};

// The null placeholder: a present value that says "nothing here" inside an array or a
// dictionary (distinct from a missing entry, which a lookup reports as nil).
struct Null {
    friend bool operator==(const Null&, const Null&) = default;
};

class Value;
using Array = std::vector<Value>;

// A dictionary key: a string or an integer. Strings and integers never compare equal.
using Key = std::variant<std::int64_t, std::string>;

// An ordered dictionary (keys sort integers first, then strings by bytes), so that what is
// written from it (archives, logs) does not depend on insertion order.
class Dictionary {
public:
    using Map = std::map<Key, Value>;
    using const_iterator = Map::const_iterator;
    using iterator = Map::iterator;

    Dictionary();
    Dictionary(std::initializer_list<std::pair<const Key, Value>> entries);
    Dictionary(const Dictionary&);
    Dictionary(Dictionary&&) noexcept;
    Dictionary& operator=(const Dictionary&);
    Dictionary& operator=(Dictionary&&) noexcept;
    ~Dictionary();

    // Null when the key is absent.
    const Value* find(const Key& key) const;
    Value* find(const Key& key);
    const Value* find(std::string_view key) const;
    const Value* find(std::int64_t key) const;
    // Mutable lookups by string or integer, and lookups by a string literal, so that
    // find("k") and find(7) resolve whether or not the dictionary is const.
    Value* find(std::string_view key);
    Value* find(std::int64_t key);
    const Value* find(const char* key) const { return find(std::string_view(key)); }
    Value* find(const char* key) { return find(std::string_view(key)); }
    bool contains(const Key& key) const { return find(key) != nullptr; }

    // The value, or a nil Value when absent.
    const Value& operator[](std::string_view key) const;
    // Integer keys; without it `d[0]` would pick the string overload through a null pointer.
    const Value& operator[](std::int64_t key) const;
    const Value& operator[](int key) const { return (*this)[static_cast<std::int64_t>(key)]; }
    const Value& at(const Key& key) const;

    void set(Key key, Value value);
    bool remove(const Key& key);
    void clear();
    // Sets every entry of `other` into this one; entries only this one holds stay.
    void merge(const Dictionary& other);

    std::size_t size() const;
    bool empty() const;
    const_iterator begin() const;
    const_iterator end() const;
    iterator begin();
    iterator end();

    friend bool operator==(const Dictionary&, const Dictionary&);

private:
    std::unique_ptr<Map> map_;
};

class Value {
public:
    // monostate is nil: no value at all (a missing key, an unset property).
    using Storage = std::variant<std::monostate, Null, bool, std::int64_t, double, std::string, Bytes, Array,
                                 Dictionary, std::shared_ptr<Object>>;

    Value() = default;
    Value(Null) : v_(Null{}) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(static_cast<std::int64_t>(i)) {}
    Value(unsigned i) : v_(static_cast<std::int64_t>(i)) {}
    Value(long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(long long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(double d) : v_(d) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(Bytes b) : v_(std::move(b)) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Dictionary d) : v_(std::move(d)) {}
    template <class T>
    requires std::is_base_of_v<Object, T> Value(std::shared_ptr<T> o) : v_(std::shared_ptr<Object>(std::move(o))) {}
    // An optional string: nil when empty-handed.
    Value(const std::optional<std::string>& s) {
        if (s)
            v_ = *s;
    }

    bool isNil() const { return std::holds_alternative<std::monostate>(v_); }
    bool isNull() const { return std::holds_alternative<Null>(v_); }
    explicit operator bool() const = delete;

    template <class T>
    bool is() const {
        return std::holds_alternative<T>(v_);
    }
    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&v_);
    }
    template <class T>
    T* get_if() {
        return std::get_if<T>(&v_);
    }

    // Typed readers that give nothing for another type (no conversions between types, except
    // that asInt64 and asDouble read each other's numbers and a bool as 0 or 1).
    const std::string* string() const { return get_if<std::string>(); }
    const Array* array() const { return get_if<Array>(); }
    const Dictionary* dictionary() const { return get_if<Dictionary>(); }
    const Bytes* bytes() const { return get_if<Bytes>(); }
    std::optional<std::int64_t> asInt64() const;
    std::optional<double> asDouble() const;
    std::optional<bool> asBool() const;
    std::optional<std::string> asString() const;
    template <class T>
    std::shared_ptr<T> object() const {
        if (auto p = std::get_if<std::shared_ptr<Object>>(&v_))
            return std::dynamic_pointer_cast<T>(*p);
        return nullptr;
    }

    const Storage& storage() const { return v_; }
    Storage& storage() { return v_; }

    // Objects compare by identity; everything else by value.
    friend bool operator==(const Value&, const Value&);

private:
    Storage v_;
};

}  // namespace platform
