#include "platform/UserDefaults.h"

#include "platform/Paths.h"
#include "TempHome.h"

#include <gtest/gtest.h>

#include <QPoint>
#include <QSettings>

#include <cmath>
#include <fstream>
#include <limits>
#include <thread>

namespace {

namespace fs = std::filesystem;
using platform::Array;
using platform::Bytes;
using platform::Dictionary;
using platform::Null;
using platform::UserDefaults;
using platform::Value;
using platformtest::TempHome;

struct Record : platform::Object {};

class Defaults : public ::testing::Test {
protected:
    TempHome home;
    fs::path file = home.root() / "defaults.ini";

    std::unique_ptr<UserDefaults> reopen() { return std::make_unique<UserDefaults>(file); }
};

TEST_F(Defaults, ValuesKeepTheirTypeThroughTheFile) {
    struct Case {
        const char* name;
        Value value;
    };
    const Case cases[] = {
        {"string", "user@example.com"},
        {"empty string", ""},
        {"unicode string", "Kamera vor der T\xc3\xbcr \xe2\x9c\x93"},
        {"string that looks numeric", "42"},
        {"string that looks like a bool", "true"},
        {"string with commas", "a, b,c"},
        {"string with INI syntax", " ;#=[x] \"quoted\" \\n @ByteArray(x)"},
        {"string starting with @", "@Variant(1)"},
        {"string with a line break", "one\ntwo\r\n"},
        {"string that is not UTF-8", std::string("\xff\xfe\x00z", 4)},
        {"zero", 0},
        {"integer", 8080},
        {"negative", -1},
        {"largest", std::numeric_limits<long long>::max()},
        {"smallest", std::numeric_limits<long long>::min()},
        {"double", 0.1},
        {"whole double", 3.0},
        {"infinity", std::numeric_limits<double>::infinity()},
        {"true", true},
        {"false", false},
        {"bytes", Bytes{0, 1, 0xff, 0, '\n'}},
        {"empty bytes", Bytes{}},
        {"array", Array{"a", 1, 2.5, true, Null{}, Bytes{9}, Array{"nested"}}},
        {"empty array", Array{}},
        {"dictionary", Dictionary{{"name", "front"},
                                  {7, "seven"},
                                  {"7", "string seven"},
                                  {"inner", Dictionary{{"deep", Array{Null{}, false}}}}}},
        {"empty dictionary", Dictionary{}},
    };
    {
        UserDefaults defaults(file);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_TRUE(defaults.set(c.name, c.value));
            EXPECT_EQ(defaults.value(c.name), c.value) << "before reopening";
        }
    }
    auto defaults = reopen();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(defaults->value(c.name), c.value);
    }
    const std::string text = [&] {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    EXPECT_NE(text.find("user@example.com"), std::string::npos) << "strings stay readable in the file";
}

TEST_F(Defaults, KeysWithAnyCharactersStayDistinctAndRoundTrip) {
    const std::vector<std::string> keys = {
        "%@+CachedOrderedGroupItems",
        "front door+CachedOrderedGroupItems",
        "a/b",
        "a\\b",
        "a//b",
        "/leading",
        "trailing/",
        "a%2Fb",
        "a%5Cb",
        "%",
        "Key",
        "key",
        "with space",
        " padded ",
        "semi;colon",
        "eq=ual",
        "[section]",
        "General",
        "line\nbreak",
        "#hash",
        "caf\xc3\xa9",
        std::string("\xff\xfe", 2),
        std::string("\xef\xbf\xbd"),  // what a lossy conversion of the previous key would give
        "a,b",
    };
    {
        UserDefaults defaults(file);
        for (std::size_t i = 0; i < keys.size(); ++i)
            ASSERT_TRUE(defaults.set(keys[i], static_cast<long long>(i))) << keys[i];
    }
    auto defaults = reopen();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        SCOPED_TRACE(keys[i]);
        EXPECT_EQ(defaults->integer(keys[i]), static_cast<std::int64_t>(i));
    }
    // And no key came apart into a group: everything sits in the top section.
    QSettings raw(QString::fromStdString(file.string()), QSettings::IniFormat);
    EXPECT_TRUE(raw.childGroups().isEmpty()) << raw.childGroups().join(",").toStdString();
    EXPECT_EQ(raw.childKeys().size(), static_cast<qsizetype>(keys.size()));
}

TEST_F(Defaults, AMissingValueOrOneOfAnotherTypeReadsAsNothing) {
    UserDefaults defaults(file);
    defaults.set("text", "5");
    defaults.set("number", 5);
    defaults.set("flag", true);
    defaults.set("blob", Bytes{1, 2});
    defaults.set("list", Array{1});
    defaults.set("map", Dictionary{{"k", 1}});

    EXPECT_TRUE(defaults.value("missing").isNil());
    EXPECT_EQ(defaults.string("missing"), std::nullopt);
    EXPECT_FALSE(defaults.contains("missing"));

    EXPECT_EQ(defaults.integer("text"), std::nullopt);
    EXPECT_EQ(defaults.string("number"), std::nullopt);
    EXPECT_EQ(defaults.boolean("number"), std::nullopt);
    EXPECT_EQ(defaults.integer("flag"), std::nullopt);
    EXPECT_EQ(defaults.string("blob"), std::nullopt);
    EXPECT_EQ(defaults.bytes("text"), std::nullopt);
    EXPECT_EQ(defaults.array("map"), std::nullopt);
    EXPECT_EQ(defaults.dictionary("list"), std::nullopt);
    EXPECT_EQ(defaults.doubleValue("number"), 5.0);
    EXPECT_EQ(defaults.string("text"), "5");
    EXPECT_EQ(defaults.boolean("flag"), true);
    EXPECT_EQ(defaults.bytes("blob"), (Bytes{1, 2}));
    EXPECT_EQ(defaults.array("list"), (Array{1}));
    EXPECT_EQ(defaults.dictionary("map"), (Dictionary{{"k", 1}}));
}

TEST_F(Defaults, RemoveAndSettingNilForgetTheKey) {
    UserDefaults defaults(file);
    defaults.set("username", "alice");
    defaults.set("logged_in", true);
    EXPECT_TRUE(defaults.remove("username"));
    EXPECT_TRUE(defaults.set("logged_in", Value()));
    EXPECT_TRUE(defaults.remove("never there"));
    auto again = reopen();
    EXPECT_FALSE(again->contains("username"));
    EXPECT_FALSE(again->contains("logged_in"));
}

TEST_F(Defaults, ValuesAPreferenceCannotHoldAreRefusedAndChangeNothing) {
    UserDefaults defaults(file);
    defaults.set("kept", "before");
    EXPECT_FALSE(defaults.set("kept", Value(std::make_shared<Record>())));
    EXPECT_FALSE(defaults.set("kept", Array{1, Value(std::make_shared<Record>())}));
    EXPECT_FALSE(defaults.set("kept", Dictionary{{"nil inside", Value()}}));
    EXPECT_FALSE(defaults.set("", "empty key"));
    EXPECT_EQ(defaults.string("kept"), "before");
    EXPECT_TRUE(defaults.value("").isNil());
}

// What a person or an older build left in the file: read as nothing, never a crash.
TEST_F(Defaults, DamagedOrForeignValuesInTheFileReadAsNothing) {
    UserDefaults writer(file);
    writer.set("good", Array{"x", 1, Dictionary{{"k", Bytes{1, 2, 3}}}});
    QByteArray valid;
    {
        QSettings raw(QString::fromStdString(file.string()), QSettings::IniFormat);
        valid = raw.value("good").toByteArray();
        ASSERT_GT(valid.size(), 10);
        // Every cut of a valid encoding, and some foreign values.
        for (qsizetype cut = 0; cut < valid.size(); ++cut)
            raw.setValue(QString("cut%1").arg(cut), valid.left(cut));
        raw.setValue("unknown tag", QByteArray("\x01?", 2));
        raw.setValue("other format", QByteArray("\x07i", 2));
        raw.setValue("huge count", QByteArray("\x01"
                                              "a\xff\xff\xff\xff",
                                              6));
        raw.setValue("trailing", valid + QByteArray("x"));
        // Arrays of one array, nested far deeper than any preference.
        QByteArray deep(1, '\x01');
        for (int i = 0; i < 10000; ++i)
            deep += QByteArray("a\0\0\0\x01", 5);
        raw.setValue("deep", deep + QByteArray("n"));
        raw.setValue("point", QPoint(1, 2));
        raw.sync();
    }
    auto defaults = reopen();
    EXPECT_EQ(defaults->value("good"), (Array{"x", 1, Dictionary{{"k", Bytes{1, 2, 3}}}}));
    for (qsizetype cut = 0; cut < valid.size(); ++cut)
        EXPECT_TRUE(defaults->value("cut" + std::to_string(cut)).isNil()) << cut;
    for (const char* key : {"unknown tag", "other format", "huge count", "trailing", "deep", "point"})
        EXPECT_TRUE(defaults->value(key).isNil()) << key;
}

TEST_F(Defaults, AFailedWriteIsReported) {
    std::ofstream(home.root() / "not-a-folder") << "x";
    UserDefaults defaults(home.root() / "not-a-folder" / "defaults.ini");
    EXPECT_FALSE(defaults.set("username", "alice"));
    EXPECT_EQ(defaults.string("username"), "alice") << "the value still reads back in this process";
    EXPECT_FALSE(defaults.synchronize());
    EXPECT_FALSE(defaults.remove("username"));
}

TEST_F(Defaults, ChangesOfAnotherInstanceAreSeenAfterSynchronize) {
    UserDefaults first(file);
    UserDefaults second(file);
    ASSERT_TRUE(first.set("username", "alice"));
    EXPECT_TRUE(second.synchronize());
    EXPECT_EQ(second.string("username"), "alice");
}

TEST_F(Defaults, ChangesFromSeveralThreadsAreAllKept) {
    constexpr int kThreads = 4;
    constexpr int kEach = 25;
    {
        UserDefaults defaults(file);
        std::vector<std::thread> writers;
        for (int t = 0; t < kThreads; ++t)
            writers.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i) {
                    const std::string key = "t" + std::to_string(t) + "/" + std::to_string(i);
                    EXPECT_TRUE(defaults.set(key, Array{t, i}));
                    EXPECT_EQ(defaults.array(key), (Array{t, i}));
                }
            });
        for (auto& w : writers)
            w.join();
    }
    auto defaults = reopen();
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kEach; ++i)
            EXPECT_EQ(defaults->array("t" + std::to_string(t) + "/" + std::to_string(i)), (Array{t, i}));
}

TEST_F(Defaults, StandardDefaultsLiveInTheConfigFolder) {
    UserDefaults::resetStandard();
    ASSERT_TRUE(UserDefaults::standard().set("username", "bob"));
    EXPECT_TRUE(fs::exists(platform::Paths::configDirectory() / "defaults.ini"));
    UserDefaults::resetStandard();
    EXPECT_EQ(UserDefaults::standard().string("username"), "bob");
    UserDefaults::resetStandard();
}

}  // namespace
