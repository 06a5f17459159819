// Keyed archives: binary property lists in the keyed-archiver layout ("$archiver",
// "$version" 100000, "$top", "$objects" with "$null" first, class entries with "$classname" and
// "$classes"), the format of the application's per-user files.
//
// Plain values map to the archive's own types: strings, integers, reals, booleans, data,
// arrays ("NS.objects"), dictionaries ("NS.keys"/"NS.objects") and the null placeholder. A
// record class takes part by deriving from `Coding` and registering a decoder under its class
// name; objects of one identity are written once and referenced from every place they occur.
#pragma once

#include "platform/Value.h"

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class KeyedArchiver;
class KeyedUnarchiver;

// Why an archive could not be written or read. error() adds the object and the reference.
enum class ArchiveError {
    None,
    NotPropertyList,      // not a binary property list, or one the parser rejects
    TooLarge,             // more bytes than a property list can hold
    NotKeyedArchive,      // "$archiver" missing or not "NSKeyedArchiver"
    BadLayout,            // "$top" or "$objects" missing or of the wrong type
    ReferenceOutOfRange,  // a reference past the end of "$objects"
    ReferenceCycle,       // an object that contains itself, directly or through others
    TooDeep,              // nesting deeper than kMaxArchiveDepth
    TooManyValues,        // shared values that would expand far beyond the archive's size
    WrongType,            // an entry of another type than its place needs
    MissingClassName,     // a class entry without "$classname"
    UnknownClass,         // a class name that is neither built in nor registered
    BadKey,               // a dictionary key that is not a string or an integer
    NotEncodable,         // (writing) an object that is not a Coding record
    TextCut,              // (writing) text with a NUL character, written up to it
    OutOfOrder,           // (writing) an encode after finishEncoding, or a finish from inside a record
};

// How deep arrays, dictionaries and records may nest in an archive that is read.
inline constexpr int kMaxArchiveDepth = 256;

// A record that can be written to and read from a keyed archive.
class Coding : public Object {
public:
    // The class name written to the archive ("$classname"), e.g. "CameraInfo".
    virtual std::string archiveClassName() const = 0;
    // The class chain written as "$classes", most derived first; by default the class name and
    // "NSObject".
    virtual std::vector<std::string> archiveClassChain() const;
    virtual void encodeWithCoder(KeyedArchiver& coder) const = 0;
};

class KeyedArchiver {
public:
    KeyedArchiver();
    ~KeyedArchiver();
    KeyedArchiver(const KeyedArchiver&) = delete;
    KeyedArchiver& operator=(const KeyedArchiver&) = delete;

    // Each writes one entry of the object being encoded (the top level until a Coding
    // object's encodeWithCoder runs, then that object's).
    void encodeObject(const Value& value, std::string_view key);
    void encodeInt64(std::int64_t value, std::string_view key);
    void encodeInt32(std::int32_t value, std::string_view key);
    void encodeBool(bool value, std::string_view key);
    void encodeDouble(double value, std::string_view key);

    // Writes the archive; nothing can be encoded afterwards.
    void finishEncoding();
    // The archive's bytes (a binary property list); empty before finishEncoding.
    const Bytes& encodedData() const;

    // Set when something could not be written as it is: an object that is not a Coding record
    // (written as nil instead), text holding a NUL character (written up to it: the property
    // list writer takes C strings), an encode after finishEncoding or a finishEncoding from a
    // record's encodeWithCoder (both ignored). The archive is still complete apart from that.
    bool failed() const;
    ArchiveError errorCode() const;
    const std::string& error() const;

    // The one-object form: `root` under the top-level key "root".
    static Bytes archivedDataWithRootObject(const Value& root);
    // The same, but nothing (empty bytes) and the reason when some part could not be written.
    static Bytes archivedDataWithRootObject(const Value& root, std::string* error);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class KeyedUnarchiver {
public:
    // Reads a record of a registered class. It starts from an empty object and takes what the
    // archive holds under each key.
    using Decoder = std::function<std::shared_ptr<Object>(KeyedUnarchiver& coder)>;
    // Registers the decoder of a class name; later registrations of the same name replace the
    // earlier one. Safe from any thread.
    static void registerClass(std::string className, Decoder decoder);

    // Parses `data`. Bytes that are not a keyed archive (not a property list, a wrong layout, a
    // reference out of range, a cycle, an unknown class) leave the unarchiver failed: every
    // decode then gives nil or 0, and error() says why.
    explicit KeyedUnarchiver(std::span<const std::uint8_t> data);
    ~KeyedUnarchiver();
    KeyedUnarchiver(const KeyedUnarchiver&) = delete;
    KeyedUnarchiver& operator=(const KeyedUnarchiver&) = delete;

    bool failed() const;
    ArchiveError errorCode() const;
    const std::string& error() const;

    bool containsValue(std::string_view key) const;
    // Nil when the key is missing or the archive failed. A decode error inside the object
    // (e.g. a broken reference) fails the whole unarchiver.
    Value decodeObject(std::string_view key);
    // 0 (false) when the key is missing or holds no number.
    std::int64_t decodeInt64(std::string_view key);
    std::int32_t decodeInt32(std::string_view key);
    bool decodeBool(std::string_view key);
    double decodeDouble(std::string_view key);

    // Releases the archive; decodes afterwards give nil or 0. Ignored when called from a
    // record's decoder, which still reads its keys.
    void finishDecoding();

    // The one-object form's reverse: the object under "root". Nothing when the data is not a
    // keyed archive or the root cannot be decoded; a stored nil root gives a nil Value.
    static std::optional<Value> unarchiveObjectWithData(std::span<const std::uint8_t> data,
                                                        std::string* error = nullptr);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
