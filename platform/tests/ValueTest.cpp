/*
 * Pins down how a dynamically typed Value and its Array and Dictionary containers behave: what
 * counts as absent, how keys are told apart and ordered, what a copy shares and which conversions
 * are refused. Containers are copied by value right down to nested ones, while objects held
 * through shared pointers stay shared and compare by address. Readers answer a wrong type with an
 * empty optional or a null pointer, so most tests check the refusal next to the success. The tests
 * share no state, but within a test the steps build on each other, so their order matters.
 */
#include "platform/Value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using platform::Array;
using platform::Bytes;
using platform::Dictionary;
using platform::Key;
using platform::Null;
using platform::Value;

// Carries a mutable name so that two instances can have equal contents, and so that a change made
// through one Value can be seen through another.
struct Camera : platform::Object {
    std::string name;
    explicit Camera(std::string n) : name(std::move(n)) {}
};

TEST(ValueModel, NilNullAndMissingAreThreeDifferentThings) {
    Dictionary d{{"placeholder", Null{}}, {"name", "front"}};
    EXPECT_TRUE(d["placeholder"].isNull());
    EXPECT_FALSE(d["placeholder"].isNil());
    EXPECT_TRUE(d.contains(Key("placeholder")));

    // Looking up an absent key through the subscript must not add it: the find and contains calls
    // below still report it missing.
    EXPECT_TRUE(d["missing"].isNil());
    EXPECT_FALSE(d["missing"].isNull());
    EXPECT_EQ(d.find("missing"), nullptr);
    EXPECT_FALSE(d.contains(Key("missing")));

    EXPECT_NE(Value(), Value(Null{}));
    EXPECT_EQ(Value(Null{}), Value(Null{}));
    // An empty optional becomes nil rather than Null, and a filled one becomes the value it holds,
    // with no wrapper left around it.
    EXPECT_TRUE(Value(std::optional<std::string>()).isNil());
    EXPECT_EQ(Value(std::optional<std::string>("x")), Value("x"));

    // A nil stored under a key is still an entry: present, holding nothing.
    d.set(Key("nil"), Value());
    EXPECT_TRUE(d.contains(Key("nil")));
    EXPECT_TRUE(d["nil"].isNil());
}

TEST(ValueModel, IntegerAndStringKeysNeverMeet) {
    Dictionary d;
    d.set(Key(std::int64_t{1}), "integer one");
    d.set(Key(std::string("1")), "string one");
    EXPECT_EQ(d.size(), 2u);
    EXPECT_EQ(d[1].asString(), "integer one");
    EXPECT_EQ(d["1"].asString(), "string one");
    EXPECT_EQ(d.find(1)->asString(), "integer one");
    EXPECT_EQ(d.find("1")->asString(), "string one");
    const Dictionary& readOnly = d;
    EXPECT_EQ(readOnly.find(1)->asString(), "integer one");
    EXPECT_EQ(readOnly.find("1")->asString(), "string one");
    // A literal 0 is also a null pointer constant in C++, so it could convert to a C string as
    // well as to an integer key.
    EXPECT_TRUE(d[0].isNil()) << "an integer lookup, not a string one";
    EXPECT_TRUE(d.remove(Key(std::int64_t{1})));
    EXPECT_EQ(d["1"].asString(), "string one");
    EXPECT_FALSE(d.remove(Key(std::int64_t{1})));

    // Iteration order does not depend on insertion order: integers first, then strings by bytes.
    Dictionary a{{"b", 1}, {2, 2}, {"a", 3}, {-5, 4}};
    std::vector<Key> keys;
    for (const auto& [k, v] : a)
        keys.push_back(k);
    // Inserted as b, 2, a, -5 and read back as -5, 2, a, b.
    EXPECT_EQ(keys, (std::vector<Key>{Key(std::int64_t{-5}), Key(std::int64_t{2}), Key("a"), Key("b")}));
}

TEST(ValueModel, SetReplacesAndMergeKeepsWhatOnlyTheTargetHolds) {
    Dictionary base{{"keep", 1}, {"replace", "old"}, {7, "seven"}};
    base.set(Key("replace"), "newer");
    EXPECT_EQ(base["replace"].asString(), "newer");
    EXPECT_EQ(base.size(), 3u);

    // An incoming Null overwrites like any other value; it neither deletes the entry nor is
    // skipped. Two of the three incoming keys are new, so the size goes from 3 to 5.
    base.merge(Dictionary{{"replace", Null{}}, {"add", true}, {8, "eight"}});
    EXPECT_EQ(base, (Dictionary{{"keep", 1}, {"replace", Null{}}, {7, "seven"}, {"add", true}, {8, "eight"}}));

    // Source and target are the same object here, so merging must cope with reading the entries it
    // is writing.
    base.merge(base);
    EXPECT_EQ(base.size(), 5u);
    base.clear();
    EXPECT_TRUE(base.empty());
}

TEST(ValueModel, CopiesOfArraysAndDictionariesAreIndependent) {
    Dictionary inner{{"x", 1}};
    Value original(Dictionary{{"inner", inner}, {"list", Array{1, 2}}});
    Value copy = original;
    auto* d = copy.get_if<Dictionary>();
    ASSERT_NE(d, nullptr);
    // The writes go through pointers into the nested containers of the copy. A shallow copy would
    // pass a top-level check but show x as 2 in the original.
    d->find("inner")->get_if<Dictionary>()->set(Key("x"), 2);
    d->find("list")->get_if<Array>()->push_back(3);
    EXPECT_EQ(original.dictionary()->at(Key("inner")).dictionary()->at(Key("x")).asInt64(), 1);
    EXPECT_EQ(original.dictionary()->at(Key("list")).array()->size(), 2u);
    EXPECT_NE(original, copy);

    Dictionary assigned;
    assigned = inner;
    assigned.set(Key("x"), 3);
    EXPECT_EQ(inner["x"].asInt64(), 1);

    // A moved-from dictionary is empty and still usable.
    Dictionary moved = std::move(assigned);
    EXPECT_EQ(moved["x"].asInt64(), 3);
    EXPECT_TRUE(assigned.empty());  // NOLINT(bugprone-use-after-move)
    assigned.set(Key("again"), 1);
    EXPECT_EQ(assigned.size(), 1u);
    Dictionary target{{"old", 1}};
    // Move assignment replaces what the target held instead of merging into it, so the "old" entry
    // is gone.
    target = std::move(moved);
    EXPECT_EQ(target, (Dictionary{{"x", 3}}));
    EXPECT_TRUE(moved.empty());  // NOLINT(bugprone-use-after-move)
}

TEST(ValueModel, ObjectsAreSharedAndCompareByIdentity) {
    auto front = std::make_shared<Camera>("front");
    auto twin = std::make_shared<Camera>("front");
    Array list{Value(front)};
    Array copy = list;
    EXPECT_EQ(copy[0].object<Camera>(), front) << "a copy shares the object";
    copy[0].object<Camera>()->name = "renamed";
    EXPECT_EQ(front->name, "renamed");
    EXPECT_EQ(Value(front), Value(front));
    EXPECT_NE(Value(front), Value(twin)) << "equal contents, different records";
    // The typed reader yields null for a type that is no record, for a different record type and
    // for a Value holding text, so callers can probe without checking the kind first.
    EXPECT_EQ(Value(front).object<Dictionary>(), nullptr);
    struct Other : platform::Object {};
    EXPECT_EQ(Value(front).object<Other>(), nullptr);
    EXPECT_EQ(Value("text").object<Camera>(), nullptr);
}

TEST(ValueModel, NumberReadersConvertOnlyWhatFits) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        Value value;
        std::optional<std::int64_t> asInt;
    };
    // The rows crowd around 2^63 because the largest int64, 2^63 - 1, has no exact double and
    // rounds up to 2^63. A range check against that rounded limit with "less or equal" would let
    // 2^63 through and overflow. Doubles just below it are 1024 apart, which gives
    // 9223372036854774784 as the last one that fits, while -2^63 is exact and fits.
    const Case cases[] = {
        {"integer", 42, 42},
        {"true", true, 1},
        {"false", false, 0},
        {"double truncates toward zero", 2.9, 2},
        {"negative double", -2.9, -2},
        {"2^63 is out of range", 9223372036854775808.0, std::nullopt},
        {"1e19", 1e19, std::nullopt},
        {"-2^63 fits", -9223372036854775808.0, std::numeric_limits<std::int64_t>::min()},
        {"below -2^63", -9.3e18, std::nullopt},
        {"largest double below 2^63", 9223372036854774784.0, 9223372036854774784LL},
        {"NaN", nan, std::nullopt},
        {"infinity", inf, std::nullopt},
        {"minus infinity", -inf, std::nullopt},
        {"string", "42", std::nullopt},
        {"null", Null{}, std::nullopt},
        {"nil", Value(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.asInt64(), c.asInt);
    }
    EXPECT_EQ(Value(3).asDouble(), 3.0);
    EXPECT_EQ(Value(true).asDouble(), 1.0);
    EXPECT_EQ(Value("3").asDouble(), std::nullopt);
    EXPECT_EQ(Value(0.0).asBool(), false);
    EXPECT_EQ(Value(7).asBool(), true);
    // Text is not parsed by the number and truth readers, even where it looks like a number or a
    // yes.
    EXPECT_EQ(Value("YES").asBool(), std::nullopt);
    EXPECT_EQ(Value(Bytes{'a'}).asString(), std::nullopt);
    EXPECT_EQ(Value(std::int64_t{1}).string(), nullptr);
    // Where int64_t is long, long long is a separate type of the same width, so building a Value
    // from it must still pick the integer form and lose no digits.
    EXPECT_EQ(Value(std::numeric_limits<long long>::max()).asInt64(), std::numeric_limits<std::int64_t>::max());
}

}  // namespace
