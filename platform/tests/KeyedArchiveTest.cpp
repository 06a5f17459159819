/*
 * Checks that what KeyedArchiver writes comes back from KeyedUnarchiver with its value, type and
 * object identity. Many tests go through roundTrip and its one-shot calls; others drive a coder by
 * hand, encoding first and then calling finishEncoding, after which encodedData holds the archive.
 * A record is read by the decoder registered under its archiveClassName, so registerClass has to
 * come first; the fixture does it for TestRecord, and tests with other decoders register names of
 * their own because the registry is shared. The last two tests put Python's plistlib on one side
 * and pass archives through a TempFile.
 */
#include "platform/KeyedArchiver.h"

#include "ArchiveTestRecord.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <thread>

using namespace platform;
using archivetest::TestRecord;

namespace {

class KeyedArchiveTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TestRecord::registerClass(); }
};

// Uses EXPECT and not ASSERT, because ASSERT returns without a value and this function has to give
// one. After a failed read it returns nil, so a comparison with nil would still pass, but the
// failure is already recorded together with the unarchiver's message.
Value roundTrip(const Value& v) {
    std::string error;
    const Bytes data = KeyedArchiver::archivedDataWithRootObject(v);
    auto back = KeyedUnarchiver::unarchiveObjectWithData(data, &error);
    EXPECT_TRUE(back.has_value()) << error;
    return back.value_or(Value());
}

std::shared_ptr<TestRecord> record(std::string name, std::int64_t count) {
    auto r = std::make_shared<TestRecord>();
    r->name = std::move(name);
    r->count = count;
    return r;
}

// A scratch file, removed when the test ends.
struct TempFile {
    std::filesystem::path path;
    // The process id keeps test programs running side by side apart. Within one process it does
    // not change, so tests have to pass different names.
    explicit TempFile(const std::string& name)
        : path(std::filesystem::temp_directory_path() / ("keyed-archive-" + std::to_string(::getpid()) + "-" + name)) {}
    // Removing a path that was never written does no harm: remove then returns false. A copy of a
    // TempFile would delete the same file when it goes, so pass it by reference.
    ~TempFile() { std::filesystem::remove(path); }
    void write(const Bytes& data) const {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    Bytes read() const {
        std::ifstream in(path, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
};

// Runs one of the Python scripts beside these tests; its exit status and what it printed.
std::pair<int, std::string> runPython(const std::string& script, const std::filesystem::path& argument) {
    // TIDEWELL_SOURCE_DIR has to be a string literal, as it is joined to its neighbours at compile
    // time. 2>&1 sends a Python traceback into the same output, so a failed check can show it. The
    // single quotes keep a path with spaces in one piece.
    const std::string command =
        "/usr/bin/python3 " TIDEWELL_SOURCE_DIR "/platform/tests/data/" + script + " '" + argument.string() + "' 2>&1";
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return {-1, "cannot run " + command};
    char chunk[4096];
    std::size_t n;
    // Read to the end before pclose, so that the script is not cut off while it is still printing.
    // chunk is not null-terminated, hence the length given to append.
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        output.append(chunk, n);
    // pclose returns the wait status, not the bare exit code: 0 still means success, while a
    // script that exits with 1 gives 256. Compare it with 0 and nothing else.
    return {::pclose(pipe), output};
}

}  // namespace

// --- Plain values -------------------------------------------------------------------------------

TEST_F(KeyedArchiveTest, EveryValueTypeRoundTrips) {
    struct Case {
        const char* name;
        Value value;
    };
    // Several cases are pairs that a careless layout would confuse: nil and the null placeholder,
    // the text "$null" and the nil entry spelled the same way, the keys 1 and "1".
    const Case cases[] = {
        {"nil", Value()},
        {"null placeholder", Value(Null{})},
        {"true", Value(true)},
        {"false", Value(false)},
        {"zero", Value(0)},
        {"negative", Value(-1)},
        {"int64 min", Value(std::numeric_limits<std::int64_t>::min())},
        {"int64 max", Value(std::numeric_limits<std::int64_t>::max())},
        {"real", Value(-1.0e-300)},
        {"infinity", Value(std::numeric_limits<double>::infinity())},
        {"empty string", Value("")},
        {"ascii", Value("ConnectionInfoCollection")},
        {"two-byte, three-byte and four-byte text", Value("Kam\u00e9ra \u6771\u4eac \U0001F4F7")},
        {"a string that looks like the nil entry", Value("$null")},
        {"empty data", Value(Bytes{})},
        {"data", Value(Bytes{0, 1, 0x7F, 0x80, 0xFF})},
        {"empty array", Value(Array{})},
        {"empty dictionary", Value(Dictionary{})},
        {"array with nil and null", Value(Array{Value(1), Value(), Value(Null{}), Value("x"), Value()})},
        {"dictionary with nil and null values", Value(Dictionary{{"a", Value()}, {"b", Value(Null{})}})},
        {"integer and string keys that print alike", Value(Dictionary{{std::int64_t{1}, "int"}, {"1", "string"}})},
        {"negative integer key", Value(Dictionary{{std::int64_t{-9}, Value(Bytes{1})}})},
        {"nested",
         Value(Dictionary{
             {"tiles", Value(Array{Value(Array{Value(Null{}), Value(Dictionary{{"k", Value(2.5)}})}), Value(Array{})})},
             {"flags", Value(Array{Value(true), Value(1), Value(1.0)})}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Value back = roundTrip(c.value);
        EXPECT_EQ(back, c.value);
        // Equal values of different types must not merge: true, 1 and 1.0 stay apart.
        EXPECT_EQ(back.storage().index(), c.value.storage().index());
    }
}

// true, 1 and 1.0 are alike as numbers, and so are false, 0 and 0.0. An archiver that looked up
// entries already written by number alone would hand back one type for all three.
TEST_F(KeyedArchiveTest, BooleansIntegersAndRealsKeepTheirTypesInsideContainers) {
    const Value v(Array{Value(true), Value(1), Value(1.0), Value(false), Value(0), Value(0.0)});
    // The array is copied out of the temporary that roundTrip returns; a reference to it would
    // dangle after this line.
    const Array back = *roundTrip(v).array();
    ASSERT_EQ(back.size(), 6u);
    EXPECT_TRUE(back[0].is<bool>());
    EXPECT_TRUE(back[1].is<std::int64_t>());
    EXPECT_TRUE(back[2].is<double>());
    EXPECT_TRUE(back[3].is<bool>());
    EXPECT_TRUE(back[4].is<std::int64_t>());
    EXPECT_TRUE(back[5].is<double>());
}

// NaN is unequal to itself, so it cannot go into the table above, where the result is compared
// with the input.
TEST_F(KeyedArchiveTest, NotANumberRoundTrips) {
    const Value back = roundTrip(Value(std::nan("")));
    ASSERT_TRUE(back.is<double>());
    EXPECT_TRUE(std::isnan(*back.get_if<double>()));
}

TEST_F(KeyedArchiveTest, TextThatIsNotUtf8KeepsEverythingButTheBrokenBytes) {
    // A name in Latin-1 from a device: the broken byte becomes U+FFFD, the rest stays.
    EXPECT_EQ(roundTrip(Value(std::string("Cam\xE9ra 1"))), Value("Cam\uFFFDra 1"));
    // A sequence cut short at the end, an overlong form and an encoded surrogate.
    EXPECT_EQ(roundTrip(Value(std::string("ab\xE6\x9D"))), Value("ab\uFFFD\uFFFD"));
    // One U+FFFD stands for each broken byte: C0 AF gives two and ED A0 80 gives three, while the
    // z after them is kept.
    EXPECT_EQ(roundTrip(Value(std::string("\xC0\xAF"))), Value("\uFFFD\uFFFD"));
    EXPECT_EQ(roundTrip(Value(std::string("\xED\xA0\x80z"))), Value("\uFFFD\uFFFD\uFFFDz"));
}

TEST_F(KeyedArchiveTest, TopLevelKeysAndInlineNumbersOfTheCoder) {
    KeyedArchiver archiver;
    archiver.encodeObject(Value("v"), "Key");
    archiver.encodeInt64(-3, "i64");
    archiver.encodeInt32(std::numeric_limits<std::int32_t>::min(), "i32");
    archiver.encodeBool(true, "b");
    archiver.encodeDouble(0.5, "d");
    archiver.encodeObject(Value("escaped"), "$class");
    archiver.encodeObject(Value(), "nil");
    // Nothing can be taken before finishEncoding; the empty result is no failure, as the check on
    // failed() shows.
    EXPECT_TRUE(archiver.encodedData().empty());
    archiver.finishEncoding();
    ASSERT_FALSE(archiver.failed()) << archiver.error();

    KeyedUnarchiver coder(archiver.encodedData());
    ASSERT_FALSE(coder.failed()) << coder.error();
    EXPECT_EQ(coder.decodeObject("Key"), Value("v"));
    EXPECT_EQ(coder.decodeInt64("i64"), -3);
    EXPECT_EQ(coder.decodeInt32("i32"), std::numeric_limits<std::int32_t>::min());
    EXPECT_TRUE(coder.decodeBool("b"));
    EXPECT_EQ(coder.decodeDouble("d"), 0.5);
    // A key of the coder's own that begins with "$" is not taken for the layout's keys.
    EXPECT_EQ(coder.decodeObject("$class"), Value("escaped"));
    // A stored nil and an absent key both read as nil; containsValue tells them apart. Reading an
    // absent key, as an object or as a number, does not fail the coder.
    EXPECT_TRUE(coder.containsValue("nil"));
    EXPECT_TRUE(coder.decodeObject("nil").isNil());
    EXPECT_FALSE(coder.containsValue("absent"));
    EXPECT_TRUE(coder.decodeObject("absent").isNil());
    EXPECT_EQ(coder.decodeInt64("absent"), 0);
    EXPECT_FALSE(coder.failed());
    coder.finishDecoding();
    EXPECT_TRUE(coder.decodeObject("Key").isNil());
}

TEST_F(KeyedArchiveTest, NumbersReadAcrossTheirStoredTypes) {
    KeyedArchiver archiver;
    archiver.encodeInt64(7, "seven");
    // 2^40 does not fit in 32 bits, and its low 32 bits are all zero. Wrapping would therefore
    // give 0, which the test can tell from saturation.
    archiver.encodeInt64(std::int64_t{1} << 40, "wide");
    archiver.encodeInt64(-(std::int64_t{1} << 40), "wideNegative");
    archiver.encodeDouble(2.75, "real");
    archiver.encodeDouble(1e300, "huge");
    archiver.encodeBool(true, "yes");
    archiver.encodeObject(Value(12), "boxed");
    archiver.encodeObject(Value("12"), "text");
    archiver.finishEncoding();
    KeyedUnarchiver coder(archiver.encodedData());
    // A stored 7 reads as YES for a flag (and a record writes it back as 1).
    EXPECT_TRUE(coder.decodeBool("seven"));
    EXPECT_EQ(coder.decodeDouble("seven"), 7.0);
    // 32-bit reads saturate instead of wrapping.
    EXPECT_EQ(coder.decodeInt32("wide"), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(coder.decodeInt32("wideNegative"), std::numeric_limits<std::int32_t>::min());
    // The fraction is dropped, so 2.75 gives 2. A real beyond the 64-bit range gives 0, unlike the
    // 32-bit reads of integers above, which stop at the nearest limit.
    EXPECT_EQ(coder.decodeInt64("real"), 2);
    EXPECT_EQ(coder.decodeInt64("huge"), 0);
    EXPECT_TRUE(coder.decodeBool("real"));
    EXPECT_EQ(coder.decodeInt64("yes"), 1);
    // A number written as an object reads through the typed calls as well.
    EXPECT_EQ(coder.decodeInt64("boxed"), 12);
    // Text is not a number.
    EXPECT_EQ(coder.decodeInt64("text"), 0);
    EXPECT_FALSE(coder.failed());
}

// --- Records --------------------------------------------------------------------------------------

TEST_F(KeyedArchiveTest, RecordRoundTripsWithNestedRecord) {
    auto r = record("Cam 1", -5);
    r->small = -32000;
    r->flag = true;
    r->ratio = 2.5;
    r->items = Value(Array{Value("a"), Value(Null{}), Value(Dictionary{{"x", Value(1)}})});
    r->note = "front door";
    // The child's 2^40 and the parent's -5 show that wide and negative counts survive, and that
    // the "count" keys of the two levels do not mix.
    r->child = record("kid", std::int64_t{1} << 40);

    const auto back = roundTrip(Value(r)).object<TestRecord>();
    ASSERT_TRUE(back);
    EXPECT_NE(back, r);
    EXPECT_EQ(back->name, Value("Cam 1"));
    EXPECT_EQ(back->count, -5);
    EXPECT_EQ(back->small, -32000);
    EXPECT_TRUE(back->flag);
    EXPECT_EQ(back->ratio, 2.5);
    EXPECT_EQ(back->items, r->items);
    EXPECT_EQ(back->note, "front door");
    ASSERT_TRUE(back->child);
    EXPECT_EQ(back->child->name, Value("kid"));
    EXPECT_EQ(back->child->count, std::int64_t{1} << 40);
    // The child's decoder saw only its own keys: the parent's note is not the child's.
    EXPECT_FALSE(back->child->note);
    EXPECT_FALSE(back->child->child);
}

TEST_F(KeyedArchiveTest, MissingKeysOfARecordReadAsNilAndZero) {
    // A record written before most fields existed.
    struct Older : Coding {
        // Writing under TestRecord's name makes TestRecord::decode read an archive that holds just
        // "name"; the other fields have to come back as nil or zero, not as an error.
        std::string archiveClassName() const override { return "TestRecord"; }
        void encodeWithCoder(KeyedArchiver& coder) const override { coder.encodeObject(Value("old"), "name"); }
    };
    const auto back = roundTrip(Value(std::make_shared<Older>())).object<TestRecord>();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, Value("old"));
    EXPECT_EQ(back->count, 0);
    EXPECT_EQ(back->small, 0);
    EXPECT_FALSE(back->flag);
    EXPECT_EQ(back->ratio, 0.0);
    EXPECT_TRUE(back->items.isNil());
    EXPECT_FALSE(back->child);
    EXPECT_FALSE(back->note);
}

TEST_F(KeyedArchiveTest, OneRecordInTwoPlacesIsWrittenOnceAndReadAsOne) {
    auto shared = record("shared", 1);
    const Value v(Dictionary{{"a", Value(Array{Value(shared), Value(shared)})}, {"b", Value(shared)}});

    KeyedArchiver archiver;
    archiver.encodeObject(v, "root");
    archiver.finishEncoding();
    const Bytes once = archiver.encodedData();
    // One reference instead of three, with the same keys. Writing the record again would add its
    // fields and their values, far more than the 8 bytes of slack allowed below; a further
    // reference costs very little.
    const Bytes alone = KeyedArchiver::archivedDataWithRootObject(
        Value(Dictionary{{"a", Value(Array{Value(shared)})}, {"b", Value()}}));
    // Written once: the archive with three references is barely larger than the one with one.
    EXPECT_LT(once.size(), alone.size() + 8);

    const Value back = roundTrip(v);
    const Array& a = *back.dictionary()->at("a").array();
    const auto first = a[0].object<TestRecord>();
    ASSERT_TRUE(first);
    // Compared as pointers: the two items and the value under "b" have to be one decoded object,
    // not equal copies.
    EXPECT_EQ(a[1].object<TestRecord>(), first);
    EXPECT_EQ(back.dictionary()->at("b").object<TestRecord>(), first);
    EXPECT_EQ(first->name, Value("shared"));
}

TEST_F(KeyedArchiveTest, RecordWithItsOwnClassChain) {
    struct Derived : TestRecord {
        std::string archiveClassName() const override { return "DerivedRecord"; }
        std::vector<std::string> archiveClassChain() const override {
            return {"DerivedRecord", "TestRecord", "NSObject"};
        }
    };
    auto d = std::make_shared<Derived>();
    d->count = 4;
    const Bytes data = KeyedArchiver::archivedDataWithRootObject(Value(d));
    std::string error;
    // Not registered: the unarchiver does not fall back on a class of the chain.
    EXPECT_FALSE(KeyedUnarchiver::unarchiveObjectWithData(data, &error));
    EXPECT_NE(error.find("DerivedRecord"), std::string::npos) << error;
    // The failing read has to come before this line, because once the name is registered the same
    // bytes decode. TestRecord::decode serves here since Derived adds no fields.
    KeyedUnarchiver::registerClass("DerivedRecord", &TestRecord::decode);
    const auto back = KeyedUnarchiver::unarchiveObjectWithData(data);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->object<TestRecord>()->count, 4);
}

TEST_F(KeyedArchiveTest, AnObjectThatIsNotARecordIsReportedAndWrittenAsNil) {
    // Plain derives from Object but not from Coding, so it has no encodeWithCoder to call.
    struct Plain : Object {};
    const Value v(Array{Value(std::make_shared<Plain>()), Value(1)});
    KeyedArchiver archiver;
    archiver.encodeObject(v, "root");
    archiver.finishEncoding();
    EXPECT_TRUE(archiver.failed());
    EXPECT_EQ(archiver.errorCode(), ArchiveError::NotEncodable);
    // Driven by hand, the archiver keeps the error and still yields a readable archive with nil in
    // the object's place. The one-shot call below gives no bytes at all, so a caller who ignores
    // the error cannot store an archive with a hole in it.
    const auto back = KeyedUnarchiver::unarchiveObjectWithData(archiver.encodedData());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, Value(Array{Value(), Value(1)}));

    std::string error;
    EXPECT_TRUE(KeyedArchiver::archivedDataWithRootObject(v, &error).empty());
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(KeyedArchiver::archivedDataWithRootObject(Value(1), &error).empty());
}

TEST_F(KeyedArchiveTest, EncodingAfterFinishIsIgnoredAndReported) {
    KeyedArchiver archiver;
    archiver.encodeInt64(1, "a");
    archiver.finishEncoding();
    const Bytes first = archiver.encodedData();
    archiver.encodeInt64(2, "b");
    archiver.finishEncoding();
    // Both the late encodeInt64 and the second finishEncoding have to leave the finished bytes
    // alone.
    EXPECT_EQ(archiver.encodedData(), first);
    EXPECT_EQ(archiver.errorCode(), ArchiveError::OutOfOrder);
}

TEST_F(KeyedArchiveTest, TextWithANulCharacterIsWrittenUpToItAndReported) {
    KeyedArchiver archiver;
    // The length is given because a bare literal would end at the NUL: 4 + 1 + 4 = 9 characters.
    archiver.encodeObject(Value(std::string("pass\0word", 9)), "root");
    archiver.finishEncoding();
    EXPECT_EQ(archiver.errorCode(), ArchiveError::TextCut);
    EXPECT_EQ(KeyedUnarchiver::unarchiveObjectWithData(archiver.encodedData()), Value("pass"));
    std::string error;
    EXPECT_TRUE(KeyedArchiver::archivedDataWithRootObject(Value(std::string("\0", 1)), &error).empty());
}

namespace {

// Records that misuse their coder or throw: the coder must stay consistent around them.
struct Misbehaving : Coding {
    enum class Does { FinishEncoding, Throw } does;
    explicit Misbehaving(Does d) : does(d) {}
    std::string archiveClassName() const override { return does == Does::Throw ? "ThrowingRecord" : "FinishingRecord"; }
    void encodeWithCoder(KeyedArchiver& coder) const override {
        coder.encodeInt64(1, "before");
        if (does == Does::Throw)
            throw std::runtime_error("cannot write");
        coder.finishEncoding();
        // Written after the ignored finish, so its presence in the archive shows that encoding
        // went on.
        coder.encodeInt64(2, "after");
    }
};

}  // namespace

TEST_F(KeyedArchiveTest, FinishingFromInsideARecordIsIgnored) {
    KeyedArchiver archiver;
    archiver.encodeObject(Value(std::make_shared<Misbehaving>(Misbehaving::Does::FinishEncoding)), "root");
    archiver.encodeObject(Value("still here"), "next");
    archiver.finishEncoding();
    EXPECT_EQ(archiver.errorCode(), ArchiveError::OutOfOrder);

    KeyedUnarchiver::registerClass("FinishingRecord", [](KeyedUnarchiver& coder) -> std::shared_ptr<Object> {
        coder.finishDecoding();
        auto r = std::make_shared<TestRecord>();
        // Puts both keys in one number: 1 * 10 + 2 = 12. If the finish inside encodeWithCoder had
        // taken hold, "after" would be absent and the result 10; if finishDecoding here had, both
        // would read as zero and give 0.
        r->count = coder.decodeInt64("before") * 10 + coder.decodeInt64("after");
        return r;
    });
    KeyedUnarchiver coder(archiver.encodedData());
    const auto r = coder.decodeObject("root").object<TestRecord>();
    ASSERT_TRUE(r) << coder.error();
    EXPECT_EQ(r->count, 12);
    EXPECT_EQ(coder.decodeObject("next"), Value("still here"));
}

TEST_F(KeyedArchiveTest, ARecordThatThrowsLeavesTheCoderWhereItWas) {
    struct ThrowsOnRead : TestRecord {
        std::string archiveClassName() const override { return "ThrowsOnRead"; }
    };
    KeyedArchiver archiver;
    // The exception passes through encodeObject to the caller. The half-written record must leave
    // nothing under "lost", and the coder has to be back at the top level, or "good" would land
    // inside the record.
    EXPECT_THROW(archiver.encodeObject(Value(std::make_shared<Misbehaving>(Misbehaving::Does::Throw)), "lost"),
                 std::runtime_error);
    archiver.encodeInt64(5, "good");
    auto inner = record("inner", 7);
    auto outer = std::make_shared<ThrowsOnRead>();
    // inner is reached both through outer and on its own, so the later read of "record" shows that
    // a child decoded inside a failing record can still be used.
    outer->child = inner;
    archiver.encodeObject(Value(outer), "bad");
    archiver.encodeObject(Value(inner), "record");
    archiver.finishEncoding();
    EXPECT_FALSE(archiver.failed());

    KeyedUnarchiver::registerClass("ThrowsOnRead", [](KeyedUnarchiver& coder) -> std::shared_ptr<Object> {
        // Throws after a nested read has finished, so the coder has to recover from the middle of
        // a record, not merely from its start.
        coder.decodeObject("child");
        throw std::runtime_error("cannot read");
    });
    KeyedUnarchiver coder(archiver.encodedData());
    EXPECT_FALSE(coder.containsValue("lost"));
    EXPECT_THROW(coder.decodeObject("bad"), std::runtime_error);
    // Reading resumes at the top level, and the record is not taken for a cycle the next time.
    EXPECT_EQ(coder.decodeInt64("good"), 5);
    EXPECT_THROW(coder.decodeObject("bad"), std::runtime_error);
    const auto r = coder.decodeObject("record").object<TestRecord>();
    ASSERT_TRUE(r) << coder.error();
    EXPECT_EQ(r->count, 7);
    // The exceptions belong to the records' own code, so neither coder counts them as an archive
    // error.
    EXPECT_FALSE(coder.failed());
}

// --- An independent reader and writer ----------------------------------------------------------

TEST_F(KeyedArchiveTest, PythonPlistlibReadsTheLayoutAndTheValues) {
    auto rec = record("Cam\u00e9ra 1", -5);
    rec->small = 32000;
    rec->flag = true;
    rec->ratio = 2.5;
    rec->items = Value(Array{Value("a"), Value(Null{})});
    rec->note = "n";
    rec->child = record("kid", std::int64_t{1} << 40);
    const Value root(Dictionary{
        {"text", Value("h\u00e9llo \U0001F600")},
        {"int", Value(-42)},
        {"big", Value(std::numeric_limits<std::int64_t>::max())},
        {"real", Value(0.25)},
        {"yes", Value(true)},
        {"no", Value(false)},
        {"bytes", Value(Bytes{0, 1, 2, 0xFF})},
        {"empty", Value(Array{})},
        {"list", Value(Array{Value(1), Value(), Value(Null{}), Value("x")})},
        {std::int64_t{7}, Value("seven")},
        {"rec", Value(rec)},
        {"again", Value(rec)},
    });
    TempFile file("layout.plist");
    file.write(KeyedArchiver::archivedDataWithRootObject(root));
    const auto [status, output] = runPython("check_archive.py", file.path);
    EXPECT_EQ(status, 0) << output;
    // The match is exact and takes in stderr, so even a warning from Python beside the "ok" fails
    // the test.
    EXPECT_EQ(output, "ok\n");
}

TEST_F(KeyedArchiveTest, ArchiveWrittenByPythonPlistlibDecodes) {
    TempFile file("python.plist");
    const auto [status, output] = runPython("write_archive.py", file.path);
    ASSERT_EQ(status, 0) << output;
    const Bytes data = file.read();
    ASSERT_FALSE(data.empty());

    std::string error;
    const auto back = KeyedUnarchiver::unarchiveObjectWithData(data, &error);
    ASSERT_TRUE(back) << error;
    const Dictionary& d = *back->dictionary();
    EXPECT_EQ(d["plain"], Value("text"));
    EXPECT_EQ(d["wrapped"], Value("wrapped text"));
    EXPECT_EQ(d["data"], Value(Bytes{0x00, 0x01, 0xFE}));
    EXPECT_EQ(d["wrappedData"], Value(Bytes{0x10, 0x20}));
    EXPECT_EQ(d["num"], Value(12));
    EXPECT_EQ(d["neg"], Value(-7));
    EXPECT_EQ(d["real"], Value(1.5));
    EXPECT_EQ(d["bool"], Value(true));
    EXPECT_EQ(d.at(std::int64_t{3}), Value("three"));

    const auto rec = d["rec"].object<TestRecord>();
    ASSERT_TRUE(rec);
    // The same pointer is expected: sharing written by plistlib has to be restored just like the
    // archiver's own.
    EXPECT_EQ(d["same"].object<TestRecord>(), rec);
    EXPECT_EQ(rec->name, Value("from python"));
    EXPECT_EQ(rec->count, 9);
    EXPECT_EQ(rec->small, -3);
    EXPECT_TRUE(rec->flag);
    EXPECT_EQ(rec->ratio, 3.0);
    EXPECT_EQ(rec->items, Value(Array{Value(1), Value(), Value(Null{})}));
    ASSERT_TRUE(rec->child);
    EXPECT_EQ(rec->child->name, Value("kid"));
    EXPECT_EQ(rec->child->count, 0);
    EXPECT_FALSE(rec->child->note);
}
