/*
 * Checks how configuration values are loaded from an ini file, read as single strings or lists,
 * and replaced in the process. Every load starts afresh: values held before it are dropped,
 * whether the file is read, missing or unreadable. Each test has its own temporary home, so files
 * written here stay out of the user's folders.
 */
#include "platform/Config.h"

#include "TempHome.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

// The configuration file: every key optional, lists as comma-separated values, values set in
// the process, and a file that cannot be read giving the defaults.

namespace {

using platform::Config;

void write(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // a load reads it.
    std::ofstream(file) << text;
}

TEST(ConfigTest, ReadsListsAndValues) {
    // Comes first because the expected path below is built from the environment.
    platformtest::TempHome home;
    EXPECT_EQ(Config::file(),
              std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / platform::Paths::applicationName() / "config.ini")
        << "the file lives in the user's configuration folder";
    struct Case {
        const char* name;
        const char* text;
        std::vector<std::string> list;
    };
    // A comma inside quotes does not split the value. A key without a value, a missing key and an
    // empty file all give an empty list, and loading still succeeds.
    const Case cases[] = {
        {"several", "substation_model_exclusions = NR8401, ND*, NVR*\n", {"NR8401", "ND*", "NVR*"}},
        {"quoted with a comma", "substation_model_exclusions = \"A, B\", C\n", {"A, B", "C"}},
        {"one", "substation_model_exclusions = NR8401\n", {"NR8401"}},
        {"empty", "substation_model_exclusions =\n", {}},
        {"missing", "other = 1\n", {}},
        {"empty file", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = home.root() / "case.ini";
        write(file, c.text);
        // A new object for each case, so no list can be left from the one before.
        Config config;
        EXPECT_TRUE(config.load(file));
        EXPECT_EQ(config.list(Config::kSubstationModelExclusions), c.list);
    }
    Config config;
    write(home.root() / "value.ini", "greeting = hello\n");
    ASSERT_TRUE(config.load(home.root() / "value.ini"));
    EXPECT_EQ(config.string("greeting"), "hello");
    EXPECT_EQ(config.list("greeting"), std::vector<std::string>{"hello"});
    EXPECT_EQ(config.string("absent"), std::nullopt);
}

TEST(ConfigTest, MissingOrUnreadableFileGivesTheDefaults) {
    platformtest::TempHome home;
    Config config;
    // Set beforehand to show that the load clears it even though there is no file to read.
    config.set("left", "over");
    // A missing file counts as success, since all keys are optional; a path that exists but cannot
    // be read is the failure, as the folder below shows.
    EXPECT_TRUE(config.load(home.root() / "nowhere" / "config.ini"));
    EXPECT_EQ(config.string("left"), std::nullopt);

    // A folder where the file should be cannot be read: the defaults, and a failure to report.
    const auto folder = home.root() / "folder.ini";
    std::filesystem::create_directories(folder);
    config.setList(Config::kSubstationModelExclusions, {"left over"});
    EXPECT_FALSE(config.load(folder));
    EXPECT_TRUE(config.list(Config::kSubstationModelExclusions).empty());
}

TEST(ConfigTest, ValuesSetInTheProcessReplaceTheFile) {
    platformtest::TempHome home;
    write(home.root() / "c.ini", "substation_model_exclusions = A, B\n");
    Config config;
    ASSERT_TRUE(config.load(home.root() / "c.ini"));
    config.setList(Config::kSubstationModelExclusions, {"X*"});
    EXPECT_EQ(config.list(Config::kSubstationModelExclusions), std::vector<std::string>{"X*"});
    // A plain value and a list share one key, and the later call replaces the earlier whichever
    // form it used.
    config.set(Config::kSubstationModelExclusions, "Y");
    EXPECT_EQ(config.list(Config::kSubstationModelExclusions), std::vector<std::string>{"Y"});
    config.remove(Config::kSubstationModelExclusions);
    EXPECT_TRUE(config.list(Config::kSubstationModelExclusions).empty());
    config.setList("k", {"a"});
    config.clear();
    EXPECT_TRUE(config.list("k").empty());
}

}  // namespace
