/*
 * Keeps preferences in an INI file through QSettings, each one a Value under an escaped key. A
 * top-level string of valid UTF-8 is stored as plain text; other values go through encode() into
 * tagged bytes, which Decoder reads back for fromVariant(). The typed getters filter the result of
 * value() and give nullopt when the stored type does not fit. set() and remove() sync before they
 * return, and reads and writes of settings_ hold mutex_. A separate mutex guards the creation and
 * removal of the shared instance.
 */
#include "platform/UserDefaults.h"

#include "platform/Paths.h"

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <bit>
#include <cstring>

namespace platform {

namespace {

// Keys: '%' starts an escape, and '/', '\' and '%' are escaped as %2F, %5C, %25, so QSettings
// sees no group separator. (QSettings escapes further characters in the file by itself.)
bool validUtf8(std::string_view text) {
    // Malformed input decodes to U+FFFD, which encodes to different bytes, so the round trip
    // fails. Text that passes is text Qt gives back unchanged, which is what set() relies on when
    // it stores a QString.
    const QByteArray raw(text.data(), static_cast<qsizetype>(text.size()));
    return QString::fromUtf8(raw).toUtf8() == raw;
}

// Example: "a/b%" becomes "a%2Fb%25". Because '%' is escaped too, the literal key "%FF" turns into
// "%25FF" and cannot collide with a key made of the raw byte 0xFF, which turns into "%FF".
QString escapeKey(std::string_view key) {
    // A key that is not UTF-8 keeps its bytes through escapes rather than becoming U+FFFD.
    const bool escapeHigh = !validUtf8(key);
    std::string out;
    out.reserve(key.size());
    for (char c : key) {
        // The cast matters: where char is signed, a high byte is negative and would never compare
        // as 0x80 or more.
        if (escapeHigh && static_cast<unsigned char>(c) >= 0x80) {
            static const char hex[] = "0123456789ABCDEF";
            const auto b = static_cast<unsigned char>(c);
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 15];
            continue;
        }
        switch (c) {
        case '%':
            out += "%25";
            break;
        case '/':
            out += "%2F";
            break;
        case '\\':
            out += "%5C";
            break;
        default:
            out += c;
        }
    }
    // The text is valid UTF-8 by now, since either the key was or its high bytes became ASCII
    // escapes, so this conversion loses nothing.
    return QString::fromUtf8(out.data(), static_cast<qsizetype>(out.size()));
}

// Tagged bytes for every value but a top-level string. Integers are big-endian; a double is
// its IEEE bits; lengths and counts are 32-bit and checked against what is left when read.
constexpr unsigned char kFormat = 1;
// Shared by encode() and Decoder::value(), so nesting that can be written can also be read. The
// top value has depth 0: a number inside 64 nested arrays is accepted, inside 65 it is refused. It
// also bounds the recursion.
constexpr int kMaxDepth = 64;

// These characters are part of the stored format; changing one makes existing entries unreadable
// or gives them another type. The two booleans have their own tags and carry no payload.
enum Tag : unsigned char {
    TagNull = 'n',
    TagFalse = 'f',
    TagTrue = 't',
    TagInt = 'i',
    TagDouble = 'd',
    TagString = 's',
    TagBytes = 'y',
    TagArray = 'a',
    TagDictionary = 'm',
};

// Most significant byte first, the order Decoder::u64() shifts back in: 258 is written as six zero
// bytes, then 01 02.
void putU64(QByteArray& out, std::uint64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8)
        out.append(static_cast<char>((v >> shift) & 0xff));
}

void putU32(QByteArray& out, std::size_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(static_cast<char>((v >> shift) & 0xff));
}

// Tag, 32-bit length, then the raw bytes: the string "hi" becomes 's' 00 00 00 02 'h' 'i'. Nothing
// is terminated or escaped, so embedded zero bytes survive.
void putBlob(QByteArray& out, Tag tag, const void* data, std::size_t size) {
    out.append(static_cast<char>(tag));
    putU32(out, size);
    out.append(static_cast<const char*>(data), static_cast<qsizetype>(size));
}

// Appends the tagged form of value to out, recursing into containers. On false, out may already
// hold part of the value, so the caller has to discard it, as set() does.
bool encode(QByteArray& out, const Value& value, int depth) {
    if (depth > kMaxDepth)
        return false;
    const auto& storage = value.storage();
    if (std::holds_alternative<Null>(storage)) {
        out.append(static_cast<char>(TagNull));
    } else if (auto b = std::get_if<bool>(&storage)) {
        out.append(static_cast<char>(*b ? TagTrue : TagFalse));
    } else if (auto i = std::get_if<std::int64_t>(&storage)) {
        out.append(static_cast<char>(TagInt));
        putU64(out, static_cast<std::uint64_t>(*i));
    } else if (auto d = std::get_if<double>(&storage)) {
        out.append(static_cast<char>(TagDouble));
        // Copying the bit pattern keeps the exact double, including negative zero and infinities,
        // with no rounding through text.
        putU64(out, std::bit_cast<std::uint64_t>(*d));
    } else if (auto s = std::get_if<std::string>(&storage)) {
        putBlob(out, TagString, s->data(), s->size());
    } else if (auto y = std::get_if<Bytes>(&storage)) {
        putBlob(out, TagBytes, y->data(), y->size());
    } else if (auto a = std::get_if<Array>(&storage)) {
        // The array {true, 5} takes 15 bytes: the tag, a four-byte count of 2, 't', and 'i' with
        // its eight bytes.
        out.append(static_cast<char>(TagArray));
        putU32(out, a->size());
        for (const auto& item : *a)
            if (!encode(out, item, depth + 1))
                return false;
    } else if (auto m = std::get_if<Dictionary>(&storage)) {
        out.append(static_cast<char>(TagDictionary));
        putU32(out, m->size());
        for (const auto& [key, item] : *m) {
            // Keys take the same form as integer and string values, so the decoder can read them
            // with value() and needs no key format of its own.
            if (auto ik = std::get_if<std::int64_t>(&key)) {
                out.append(static_cast<char>(TagInt));
                putU64(out, static_cast<std::uint64_t>(*ik));
            } else {
                const auto& sk = std::get<std::string>(key);
                putBlob(out, TagString, sk.data(), sk.size());
            }
            if (!encode(out, item, depth + 1))
                return false;
        }
    } else {
        return false;  // nil has no place inside a container; objects none in a preference
    }
    return true;
}

// A forward-only cursor over bytes it does not own; the QByteArray must outlive it and stay
// unmodified. pos_ never passes size_, so size_ - pos_ cannot wrap, and each read compares its
// need with that remainder before touching data_. After a failed read the cursor may have moved,
// so decoding has to stop there.
class Decoder {
public:
    explicit Decoder(const QByteArray& bytes)
        : data_(reinterpret_cast<const unsigned char*>(bytes.constData())),
          size_(static_cast<std::size_t>(bytes.size())) {}
    explicit Decoder(QByteArray&&) = delete;  // it reads the bytes in place

    bool byte(unsigned char& b) {
        if (pos_ >= size_)
            return false;
        b = data_[pos_++];
        return true;
    }
    bool u64(std::uint64_t& v) {
        if (size_ - pos_ < 8)
            return false;
        v = 0;
        for (int i = 0; i < 8; ++i)
            v = (v << 8) | data_[pos_++];
        return true;
    }
    bool u32(std::uint32_t& v) {
        if (size_ - pos_ < 4)
            return false;
        v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | data_[pos_++];
        return true;
    }
    // On success p points into the source buffer rather than at a copy, so the caller must copy
    // out whatever it keeps.
    bool blob(const unsigned char*& p, std::uint32_t& n) {
        if (!u32(n) || size_ - pos_ < n)
            return false;
        p = data_ + pos_;
        pos_ += n;
        return true;
    }
    // A count of items, each at least one byte, cannot exceed what is left.
    bool count(std::uint32_t& n) { return u32(n) && n <= size_ - pos_; }
    bool atEnd() const { return pos_ == size_; }

    // Reads one complete value, recursing for container items. It assigns out only on success, so
    // a truncated, too deep or unknown entry leaves the caller's value as it was.
    bool value(Value& out, int depth) {
        unsigned char tag = 0;
        if (depth > kMaxDepth || !byte(tag))
            return false;
        switch (tag) {
        case TagNull:
            out = Value(Null{});
            return true;
        case TagFalse:
        case TagTrue:
            out = Value(tag == TagTrue);
            return true;
        case TagInt: {
            std::uint64_t v = 0;
            if (!u64(v))
                return false;
            // Going through the signed type restores negatives: eight FF bytes read as 2^64 - 1
            // and become -1.
            out = Value(static_cast<long long>(static_cast<std::int64_t>(v)));
            return true;
        }
        case TagDouble: {
            std::uint64_t v = 0;
            if (!u64(v))
                return false;
            out = Value(std::bit_cast<double>(v));
            return true;
        }
        case TagString:
        case TagBytes: {
            const unsigned char* p = nullptr;
            std::uint32_t n = 0;
            if (!blob(p, n))
                return false;
            if (tag == TagString)
                out = Value(std::string(reinterpret_cast<const char*>(p), n));
            else
                out = Value(Bytes(p, p + n));
            return true;
        }
        case TagArray: {
            std::uint32_t n = 0;
            if (!count(n))
                return false;
            Array array;
            // count() has bounded n by the bytes left, so a damaged count cannot reserve more
            // slots than that.
            array.reserve(n);
            for (std::uint32_t i = 0; i < n; ++i) {
                Value item;
                if (!value(item, depth + 1))
                    return false;
                array.push_back(std::move(item));
            }
            out = Value(std::move(array));
            return true;
        }
        case TagDictionary: {
            std::uint32_t n = 0;
            if (!count(n))
                return false;
            Dictionary dictionary;
            for (std::uint32_t i = 0; i < n; ++i) {
                // The key is read as a full value and then narrowed to integer or string; any
                // other type rejects the whole dictionary. If a key repeats, set() lets the later
                // item win.
                Value key;
                Value item;
                if (!value(key, depth + 1) || !value(item, depth + 1))
                    return false;
                if (auto ik = key.get_if<std::int64_t>())
                    dictionary.set(Key(*ik), std::move(item));
                else if (auto sk = key.get_if<std::string>())
                    dictionary.set(Key(*sk), std::move(item));
                else
                    return false;
            }
            out = Value(std::move(dictionary));
            return true;
        }
        default:
            return false;
        }
    }

private:
    const unsigned char* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Turns what QSettings returned into a Value. A missing key, an unexpected type, another format
// byte and damaged bytes all give nil, so callers cannot tell them apart.
Value fromVariant(const QVariant& variant) {
    if (!variant.isValid())
        return {};
    // Plain INI text arrives as a string, so a hand-written 5 reads as the string "5" and
    // integer() finds nothing.
    if (variant.typeId() == QMetaType::QString) {
        const QByteArray utf8 = variant.toString().toUtf8();
        return Value(std::string(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    }
    if (variant.typeId() != QMetaType::QByteArray)
        return {};
    const QByteArray bytes = variant.toByteArray();
    if (bytes.isEmpty() || static_cast<unsigned char>(bytes[0]) != kFormat)
        return {};
    // Needs a name of its own because the decoder reads it in place; a temporary would be gone
    // before value() ran.
    const QByteArray body = bytes.sliced(1);
    Decoder decoder(body);
    Value out;
    // Leftover bytes after a complete value also count as damage, so a valid prefix is not
    // accepted by itself.
    if (!decoder.value(out, 0) || !decoder.atEnd())
        return {};
    return out;
}

std::mutex& standardMutex() {
    static std::mutex m;
    return m;
}

std::unique_ptr<UserDefaults>& standardInstance() {
    static std::unique_ptr<UserDefaults> instance;
    return instance;
}

}  // namespace

UserDefaults::UserDefaults(const std::filesystem::path& file)
    : settings_(std::make_unique<QSettings>(QString::fromStdString(file.string()), QSettings::IniFormat)) {
    // QSettings would post itself a deferred write to run on its thread's event loop, outside
    // our lock; without a thread it gets no events, and every change is written here instead.
    settings_->moveToThread(nullptr);
}

UserDefaults::~UserDefaults() {
    std::lock_guard lock(mutex_);
    settings_->sync();
}

// The lock covers only finding or creating the instance; later calls on it rely on its own mutex_.
// The reference must not be used after resetStandard(), which destroys the object. The next call
// here then builds a new one from the file.
UserDefaults& UserDefaults::standard() {
    std::lock_guard lock(standardMutex());
    auto& instance = standardInstance();
    if (!instance)
        instance = std::make_unique<UserDefaults>(Paths::configDirectory() / "defaults.ini");
    return *instance;
}

void UserDefaults::resetStandard() {
    std::lock_guard lock(standardMutex());
    standardInstance().reset();
}

Value UserDefaults::value(std::string_view key) const {
    if (key.empty())
        return {};
    std::lock_guard lock(mutex_);
    return fromVariant(settings_->value(escapeKey(key)));
}

std::optional<std::string> UserDefaults::string(std::string_view key) const { return value(key).asString(); }

std::optional<std::int64_t> UserDefaults::integer(std::string_view key) const {
    const Value v = value(key);
    if (auto i = v.get_if<std::int64_t>())
        return *i;
    return std::nullopt;
}

// Integers are widened, so a stored 3 gives 3.0. The type check comes first because asDouble()
// would also turn true into 1.0.
std::optional<double> UserDefaults::doubleValue(std::string_view key) const {
    const Value v = value(key);
    if (v.is<double>() || v.is<std::int64_t>())
        return v.asDouble();
    return std::nullopt;
}

std::optional<bool> UserDefaults::boolean(std::string_view key) const {
    const Value v = value(key);
    if (auto b = v.get_if<bool>())
        return *b;
    return std::nullopt;
}

std::optional<Bytes> UserDefaults::bytes(std::string_view key) const {
    // Not const, unlike in the scalar getters, so the contents can be moved out of this local
    // instead of copied.
    Value v = value(key);
    if (auto b = v.get_if<Bytes>())
        return std::move(*b);
    return std::nullopt;
}

std::optional<Array> UserDefaults::array(std::string_view key) const {
    Value v = value(key);
    if (auto a = v.get_if<Array>())
        return std::move(*a);
    return std::nullopt;
}

std::optional<Dictionary> UserDefaults::dictionary(std::string_view key) const {
    Value v = value(key);
    if (auto d = v.get_if<Dictionary>())
        return std::move(*d);
    return std::nullopt;
}

// Stores value and syncs it; setting nil removes the key. Encoding is done before the lock and
// before settings_ is touched, so a value that cannot be encoded returns false and leaves the
// earlier entry in place.
bool UserDefaults::set(std::string_view key, const Value& value) {
    if (key.empty())
        return false;
    // Must stay ahead of the lock below, because remove() locks mutex_ itself.
    if (value.isNil())
        return remove(key);
    QVariant variant;
    // A string that is not valid UTF-8 falls through to the tagged form, which keeps its bytes and
    // still reads back as a string.
    if (auto s = value.string(); s && validUtf8(*s)) {
        variant = QString::fromUtf8(s->data(), static_cast<qsizetype>(s->size()));
    } else {
        QByteArray bytes(1, static_cast<char>(kFormat));
        if (!encode(bytes, value, 0))
            return false;
        variant = bytes;
    }
    std::lock_guard lock(mutex_);
    settings_->setValue(escapeKey(key), variant);
    settings_->sync();
    return settings_->status() == QSettings::NoError;
}

bool UserDefaults::remove(std::string_view key) {
    // QSettings::remove() with an empty key would erase every entry, so this must return first. It
    // counts as success because no preference can have an empty key.
    if (key.empty())
        return true;
    std::lock_guard lock(mutex_);
    settings_->remove(escapeKey(key));
    settings_->sync();
    return settings_->status() == QSettings::NoError;
}

// Looks only for the entry and does not decode it, so this can be true while value() gives nil for
// damaged bytes.
bool UserDefaults::contains(std::string_view key) const {
    if (key.empty())
        return false;
    std::lock_guard lock(mutex_);
    return settings_->contains(escapeKey(key));
}

// Sync works both ways: it writes pending changes and picks up those other processes made to the
// file.
bool UserDefaults::synchronize() {
    std::lock_guard lock(mutex_);
    settings_->sync();
    return settings_->status() == QSettings::NoError;
}

}  // namespace platform
