// Damaged and hostile archives: each must leave the unarchiver failed with the right reason and
// nil everywhere, never crash, never read outside the input (the tests run under ASan).
#include "platform/KeyedArchiver.h"

#include "ArchiveTestRecord.h"
#include "FuzzReplay.h"
#include "MutationDriver.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

using namespace platform;
using archivetest::TestRecord;

// With C linkage the linker matches this by name alone, so the parameter types have to be kept
// equal to the definition's by hand.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// Builders of raw property lists, for layouts our archiver never writes.
plist_t uid(std::uint64_t u) { return plist_new_uid(u); }
plist_t str(const std::string& s) { return plist_new_string(s.c_str()); }
// The array takes over its items. A node can have one parent, so it must not go into two lists or
// be freed by the caller; to use the same content twice, build it twice, as cls does with the
// name.
plist_t list(std::initializer_list<plist_t> items) {
    plist_t a = plist_new_array();
    for (plist_t item : items)
        plist_array_append_item(a, item);
    return a;
}
plist_t dict(std::initializer_list<std::pair<const char*, plist_t>> entries) {
    plist_t d = plist_new_dict();
    for (const auto& [key, value] : entries)
        plist_dict_set_item(d, key, value);
    return d;
}
plist_t cls(const std::string& name) { return dict({{"$classname", str(name)}, {"$classes", list({str(name)})}}); }

// Frees the tree it is given, so a root can be written once and must not be touched afterwards.
// The bytes are copied out before libplist's buffer is released.
Bytes binary(plist_t root) {
    char* out = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(root, &out, &length);
    plist_free(root);
    Bytes b(reinterpret_cast<const std::uint8_t*>(out), reinterpret_cast<const std::uint8_t*>(out) + length);
    plist_to_bin_free(out);
    return b;
}

// A keyed archive with the given "$objects" after "$null" and "$top" {"root": UID(1)}.
Bytes keyed(std::vector<plist_t> objects, plist_t top = nullptr) {
    plist_t all = plist_new_array();
    // Entry 0 stands for nil, so the first of `objects` becomes UID 1, the second UID 2, and so
    // on; the references in the cases below count this way.
    plist_array_append_item(all, str("$null"));
    for (plist_t o : objects)
        plist_array_append_item(all, o);
    return binary(dict({{"$version", plist_new_uint(100000)},
                        {"$archiver", str("NSKeyedArchiver")},
                        {"$top", top != nullptr ? top : dict({{"root", uid(1)}})},
                        {"$objects", all}}));
}

// A binary property list built byte by byte: object i is an array holding object i+1, `count`
// deep, or (when `twice`) holding it twice, so that every level doubles what a parser that
// copies shared objects would build.
Bytes nestedArrays(std::uint32_t count, bool twice) {
    Bytes out{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<std::uint32_t> offsets;
    // Offsets and references are written as four bytes each, highest first. The two 4s in the
    // trailer announce these widths and have to change together with this lambda.
    auto be32 = [&out](std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8)
            out.push_back(static_cast<std::uint8_t>(v >> s));
    };
    for (std::uint32_t i = 0; i < count; ++i) {
        offsets.push_back(static_cast<std::uint32_t>(out.size()));
        // The innermost array is empty: 0xA0 is the array marker with a count of 0 in its low four
        // bits, where 0xA1 and 0xA2 announce one and two references. Ending the chain here keeps
        // references from pointing past the last object.
        if (i + 1 == count) {
            out.push_back(0xA0);
            continue;
        }
        out.push_back(twice ? 0xA2 : 0xA1);
        be32(i + 1);
        if (twice)
            be32(i + 1);
    }
    const auto table = static_cast<std::uint32_t>(out.size());
    for (auto o : offsets)
        be32(o);
    // The trailer takes 32 bytes: six zeros, the two widths, then the object count, the root's
    // index 0 and the table's position in eight bytes each. For count 2 without doubling, the
    // objects start at 8 and 13, the table at 14 and the trailer at 22, and the whole is 54 bytes
    // long.
    out.insert(out.end(), 6, 0);
    out.push_back(4);
    out.push_back(4);
    for (std::uint64_t v : {std::uint64_t{count}, std::uint64_t{0}, std::uint64_t{table}})
        for (int s = 56; s >= 0; s -= 8)
            out.push_back(static_cast<std::uint8_t>(v >> s));
    return out;
}

// Arrays of the archive nested `depth` deep: entry i holds entry i+1; the innermost holds
// entry `last` (a cycle back when it is one of them, nil when 0).
Bytes archiveOfNestedArrays(std::uint64_t depth, std::uint64_t last) {
    std::vector<plist_t> objects{cls("NSArray")};
    // The class entry is UID 1, so array i sits at UID i + 2 and points to i + 3. With depth 3 and
    // last 2 the references run 2, 3, 4 and back to 2; with last 0 the third array holds nil
    // instead.
    for (std::uint64_t i = 0; i < depth; ++i)
        objects.push_back(dict({{"NS.objects", list({uid(i + 1 == depth ? last : i + 3)})}, {"$class", uid(1)}}));
    return keyed(objects, dict({{"root", uid(2)}}));
}

// Arrays that each hold the next one twice: small on disk, 2^depth values when read.
Bytes archiveOfSharedArrays(std::uint64_t depth) {
    std::vector<plist_t> objects{cls("NSArray")};
    for (std::uint64_t i = 0; i < depth; ++i) {
        const std::uint64_t next = i + 1 == depth ? 0 : i + 3;
        objects.push_back(dict({{"NS.objects", list({uid(next), uid(next)})}, {"$class", uid(1)}}));
    }
    return keyed(objects, dict({{"root", uid(2)}}));
}

// Call this once the coder has met its error. The reads come last because a failed coder has to
// answer nil, zero and false even for a key that is in "$top", and containsValue has to deny that
// key too.
void expectCleanFailure(KeyedUnarchiver& coder) {
    EXPECT_TRUE(coder.failed());
    EXPECT_NE(coder.errorCode(), ArchiveError::None);
    EXPECT_FALSE(coder.error().empty());
    EXPECT_TRUE(coder.decodeObject("root").isNil());
    EXPECT_EQ(coder.decodeInt64("root"), 0);
    EXPECT_FALSE(coder.decodeBool("root"));
    EXPECT_EQ(coder.decodeDouble("root"), 0.0);
    EXPECT_FALSE(coder.containsValue("root"));
}

// A valid archive with every kind of entry, for cutting and flipping.
Bytes sampleArchive() {
    auto r = std::make_shared<TestRecord>();
    r->name = "Cam";
    r->count = 300;
    r->items = Value(Array{Value(Null{}), Value(Bytes{1, 2}), Value(0.5)});
    r->child = std::make_shared<TestRecord>();
    return KeyedArchiver::archivedDataWithRootObject(
        Value(Dictionary{{"rec", Value(r)}, {std::int64_t{4}, Value(Array{Value(r), Value(), Value(true)})}}));
}

class KeyedArchiveDamageTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. Without it a TestRecord entry would end in
    // UnknownClass, and the cases built on records would not reach the errors they expect.
    static void SetUpTestSuite() { TestRecord::registerClass(); }
};

}  // namespace

TEST_F(KeyedArchiveDamageTest, DamagedLayoutsFailWithTheirReason) {
    struct Case {
        const char* name;
        Bytes data;
        ArchiveError expected;
    };
    const std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>";
    // In the entries passed to keyed, the first one is the root unless the case brings its own
    // "$top".
    std::vector<Case> cases;
    cases.push_back({"empty input", Bytes{}, ArchiveError::NotPropertyList});
    cases.push_back({"xml property list", Bytes(xml.begin(), xml.end()), ArchiveError::NotPropertyList});
    cases.push_back(
        {"magic and nothing else", Bytes{'b', 'p', 'l', 'i', 's', 't', '0', '0'}, ArchiveError::NotPropertyList});
    cases.push_back({"top level is an array", binary(list({str("$null")})), ArchiveError::NotKeyedArchive});
    cases.push_back(
        {"no $archiver", binary(dict({{"$top", dict({})}, {"$objects", list({})}})), ArchiveError::NotKeyedArchive});
    cases.push_back({"wrong $archiver",
                     binary(dict({{"$archiver", str("Other")}, {"$top", dict({})}, {"$objects", list({})}})),
                     ArchiveError::NotKeyedArchive});
    cases.push_back({"$archiver not a string",
                     binary(dict({{"$archiver", plist_new_uint(1)}, {"$top", dict({})}, {"$objects", list({})}})),
                     ArchiveError::NotKeyedArchive});
    cases.push_back({"$top missing",
                     binary(dict({{"$archiver", str("NSKeyedArchiver")}, {"$objects", list({str("$null")})}})),
                     ArchiveError::BadLayout});
    cases.push_back({"$top not a dictionary", keyed({}, list({})), ArchiveError::BadLayout});
    cases.push_back({"$objects not an array",
                     binary(dict({{"$archiver", str("NSKeyedArchiver")},
                                  {"$top", dict({{"root", uid(1)}})},
                                  {"$objects", dict({{"x", str("$null")}})}})),
                     ArchiveError::BadLayout});
    cases.push_back(
        {"$top entry out of range", keyed({str("x")}, dict({{"root", uid(4000)}})), ArchiveError::ReferenceOutOfRange});
    cases.push_back({"array item out of range",
                     keyed({dict({{"NS.objects", list({uid(4000)})}, {"$class", uid(2)}}), cls("NSArray")}),
                     ArchiveError::ReferenceOutOfRange});
    cases.push_back({"$class out of range", keyed({dict({{"$class", uid(99)}})}), ArchiveError::ReferenceOutOfRange});
    // UID 0 exists, but it is the nil entry and can name no class; this is reported as a bad
    // reference, not as a missing class name.
    cases.push_back({"$class is nil", keyed({dict({{"$class", uid(0)}})}), ArchiveError::ReferenceOutOfRange});
    cases.push_back({"array holding itself",
                     keyed({dict({{"NS.objects", list({uid(1)})}, {"$class", uid(2)}}), cls("NSArray")}),
                     ArchiveError::ReferenceCycle});
    cases.push_back({"cycle through three arrays", archiveOfNestedArrays(3, 2), ArchiveError::ReferenceCycle});
    // This cycle runs through a record's decoder instead of a container: reading "child" asks for
    // UID 1 while UID 1 is still being decoded.
    cases.push_back({"record holding itself", keyed({dict({{"child", uid(1)}, {"$class", uid(2)}}), cls("TestRecord")}),
                     ArchiveError::ReferenceCycle});
    // A dictionary is no valid key either, yet the expected reason is the cycle: the key's
    // reference is followed before its type is judged.
    cases.push_back({"dictionary key referring to its dictionary",
                     keyed({dict({{"NS.keys", list({uid(1)})}, {"NS.objects", list({uid(0)})}, {"$class", uid(2)}}),
                            cls("NSDictionary")}),
                     ArchiveError::ReferenceCycle});
    // One array more than NestingUpToTheLimitReads accepts, so the two together fix the limit
    // exactly.
    cases.push_back({"nesting past the limit", archiveOfNestedArrays(kMaxArchiveDepth + 1, 0), ArchiveError::TooDeep});
    // The arrays are joined by UIDs, which are plain leaves to the property list, so the file
    // itself parses. It is the number of values read, up to 2^40 nils, that has to stop it.
    cases.push_back({"shared arrays doubling 40 times", archiveOfSharedArrays(40), ArchiveError::TooManyValues});
    cases.push_back({"class entry without $classname",
                     keyed({dict({{"$class", uid(2)}}), dict({{"$classes", list({str("NSNull")})}})}),
                     ArchiveError::MissingClassName});
    cases.push_back(
        {"class entry is a string", keyed({dict({{"$class", uid(2)}}), str("NSNull")}), ArchiveError::WrongType});
    cases.push_back({"$class is not a reference", keyed({dict({{"$class", str("NSNull")}})}), ArchiveError::WrongType});
    cases.push_back(
        {"unknown class", keyed({dict({{"$class", uid(2)}}), cls("NoSuchRecord")}), ArchiveError::UnknownClass});
    cases.push_back({"NS.objects not an array",
                     keyed({dict({{"NS.objects", str("x")}, {"$class", uid(2)}}), cls("NSMutableArray")}),
                     ArchiveError::WrongType});
    cases.push_back({"array item not a reference",
                     keyed({dict({{"NS.objects", list({str("x")})}, {"$class", uid(2)}}), cls("NSArray")}),
                     ArchiveError::WrongType});
    cases.push_back(
        {"more keys than values",
         keyed({dict({{"NS.keys", list({uid(3), uid(3)})}, {"NS.objects", list({uid(3)})}, {"$class", uid(2)}}),
                cls("NSDictionary"), str("k")}),
         ArchiveError::WrongType});
    // UID 3 is a complete empty array with its own class at UID 4, so nothing is wrong with it
    // except its role as a key.
    cases.push_back({"dictionary key that is an array",
                     keyed({dict({{"NS.keys", list({uid(3)})}, {"NS.objects", list({uid(0)})}, {"$class", uid(2)}}),
                            cls("NSDictionary"), dict({{"NS.objects", list({})}, {"$class", uid(4)}}), cls("NSArray")}),
                     ArchiveError::BadKey});
    cases.push_back({"dictionary key that is nil",
                     keyed({dict({{"NS.keys", list({uid(0)})}, {"NS.objects", list({uid(0)})}, {"$class", uid(2)}}),
                            cls("NSDictionary")}),
                     ArchiveError::BadKey});
    cases.push_back({"dictionary key that is a real",
                     keyed({dict({{"NS.keys", list({uid(3)})}, {"NS.objects", list({uid(0)})}, {"$class", uid(2)}}),
                            cls("NSDictionary"), plist_new_real(1.5)}),
                     ArchiveError::BadKey});
    cases.push_back({"string object without NS.string", keyed({dict({{"$class", uid(2)}}), cls("NSString")}),
                     ArchiveError::WrongType});
    cases.push_back({"data object holding a string",
                     keyed({dict({{"NS.data", str("x")}, {"$class", uid(2)}}), cls("NSData")}),
                     ArchiveError::WrongType});
    cases.push_back({"$top entry is a string", keyed({str("x")}, dict({{"root", str("x")}})), ArchiveError::WrongType});
    cases.push_back({"reference stored as an entry", keyed({uid(0)}), ArchiveError::WrongType});
    cases.push_back({"plain array as an entry", keyed({list({})}), ArchiveError::WrongType});
    cases.push_back({"date as an entry", keyed({plist_new_date(0, 0)}), ArchiveError::WrongType});
    cases.push_back(
        {"containers nested past what a keyed archive needs", nestedArrays(64, false), ArchiveError::NotPropertyList});
    // Read without sharing, the innermost array would be built 2^29 times, from a file of 422
    // bytes.
    cases.push_back(
        {"property list sharing containers exponentially", nestedArrays(30, true), ArchiveError::NotPropertyList});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The constructor may already have failed on the layout; other cases fail when the root is
        // read. Calling decodeObject covers both, and its result is dropped because
        // expectCleanFailure reads the key again.
        KeyedUnarchiver coder(c.data);
        coder.decodeObject("root");
        EXPECT_EQ(coder.errorCode(), c.expected) << coder.error();
        expectCleanFailure(coder);
        std::string error;
        EXPECT_FALSE(KeyedUnarchiver::unarchiveObjectWithData(c.data, &error));
        EXPECT_FALSE(error.empty());
    }
}

TEST_F(KeyedArchiveDamageTest, TheErrorNamesTheObjectAndTheReference) {
    // 1 + 1 refers to the valid "ok" at UID 2, so the failure comes from the second item. The
    // message names the object holding the reference, UID 1, and then the reference itself.
    KeyedUnarchiver coder(
        keyed({dict({{"NS.objects", list({uid(1 + 1), uid(4000)})}, {"$class", uid(3)}}), str("ok"), cls("NSArray")}));
    coder.decodeObject("root");
    EXPECT_EQ(coder.error(), "object 1: reference 4000 out of range");
}

TEST_F(KeyedArchiveDamageTest, ParserBombsAreRefusedBeforeParsing) {
    // Deep enough to overflow the stack of a recursive parser, and shared enough to exhaust
    // memory: both are refused from the shape of the file alone.
    for (const Bytes& data : {nestedArrays(200000, false), nestedArrays(64, true)}) {
        // No read is requested: the constructor alone has to refuse. The first input is about 1.8
        // MB with 200000 levels; the second takes 864 bytes and reaches its innermost array by
        // 2^63 paths.
        KeyedUnarchiver coder(data);
        EXPECT_EQ(coder.errorCode(), ArchiveError::NotPropertyList) << coder.error();
    }
}

TEST_F(KeyedArchiveDamageTest, NestingUpToTheLimitReads) {
    const auto back = KeyedUnarchiver::unarchiveObjectWithData(archiveOfNestedArrays(kMaxArchiveDepth, 0));
    ASSERT_TRUE(back);
    const Value* v = &*back;
    int depth = 0;
    // array() gives null for anything else, which ends the walk at the innermost nil. v points
    // into `back`, so `back` has to outlive the loop.
    while (const Array* a = v->array()) {
        ASSERT_EQ(a->size(), 1u);
        v = &a->front();
        ++depth;
    }
    EXPECT_EQ(depth, kMaxArchiveDepth);
    EXPECT_TRUE(v->isNil());
}

TEST_F(KeyedArchiveDamageTest, SharingWithinReasonReads) {
    // Twelve levels of doubling: 4096 leaves from a few hundred bytes, as a file could hold one
    // list in several places.
    const auto back = KeyedUnarchiver::unarchiveObjectWithData(archiveOfSharedArrays(12));
    // With the 40-level case this brackets the limit on values: counted with repeats, 4095 arrays
    // and 4096 nils have to pass, and 2^40 nils must not.
    ASSERT_TRUE(back);
}

TEST_F(KeyedArchiveDamageTest, AFailureInsideARecordFailsTheWholeArchive) {
    // The record's child refers out of range; its decoder carries on, but nothing it returns is
    // used, and the keys read afterwards, at any level, are nil.
    KeyedUnarchiver coder(
        keyed({dict({{"child", uid(4000)}, {"name", uid(3)}, {"$class", uid(2)}}), cls("TestRecord"), str("kept?")},
              dict({{"root", uid(1)}, {"other", uid(3)}})));
    // Asked before the failure, because afterwards containsValue denies the key. "other" refers to
    // a sound string, so its nil at the end comes from the failed state alone.
    EXPECT_TRUE(coder.containsValue("other"));
    EXPECT_TRUE(coder.decodeObject("root").isNil());
    EXPECT_EQ(coder.errorCode(), ArchiveError::ReferenceOutOfRange);
    expectCleanFailure(coder);
    EXPECT_TRUE(coder.decodeObject("other").isNil());
}

TEST_F(KeyedArchiveDamageTest, EveryTruncationFails) {
    const Bytes full = sampleArchive();
    // The uncut archive has to read first; otherwise the failures in the loop would prove nothing
    // about the cuts.
    ASSERT_TRUE(KeyedUnarchiver::unarchiveObjectWithData(full));
    for (std::size_t n = 0; n < full.size(); ++n) {
        SCOPED_TRACE(n);
        // A copy of exactly n bytes, so ASan sees any read past the cut.
        const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
        KeyedUnarchiver coder(cut);
        coder.decodeObject("root");
        expectCleanFailure(coder);
    }
}

TEST_F(KeyedArchiveDamageTest, EveryBitFlipReadsOrFailsCleanly) {
    const Bytes full = sampleArchive();
    for (std::size_t i = 0; i < full.size(); ++i) {
        // A flipped bit can leave a valid archive, such as one with another letter in a name, so
        // no particular outcome is expected here. Starting from a fresh copy keeps the change to
        // that one bit.
        for (int bit = 0; bit < 8; ++bit) {
            Bytes flipped = full;
            flipped[i] ^= static_cast<std::uint8_t>(1u << bit);
            LLVMFuzzerTestOneInput(flipped.data(), flipped.size());
        }
    }
}

TEST_F(KeyedArchiveDamageTest, MutatedArchivesReadOrFailCleanly) {
    // The seeds start as readable archives, so that mutations can reach the decoding steps and not
    // just the parser. Four levels of sharing amount to 16 nils.
    const std::vector<testsupport::Bytes> seeds = {
        sampleArchive(),
        KeyedArchiver::archivedDataWithRootObject(Value(Array{Value("a"), Value(Null{}), Value(Bytes{9})})),
        archiveOfSharedArrays(4),
        keyed({dict({{"NS.string", str("wrapped")}, {"$class", uid(2)}}), cls("NSMutableString")}),
    };
    testsupport::runSeeds(LLVMFuzzerTestOneInput, seeds, "KeyedUnarchiverFuzz");
    testsupport::runMutations(LLVMFuzzerTestOneInput, seeds, {.seed = 17, .rounds = 3000});
}

// A plain TEST, so the fixture's SetUpTestSuite is not run on its behalf.
TEST(KeyedUnarchiverFuzzKept, RunClean) {
    testsupport::replayKeptInputs(LLVMFuzzerTestOneInput, "KeyedUnarchiverFuzz");
}
