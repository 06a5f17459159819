/*
 * Checks that log messages reach the installed hook with their tag, level and formatted text, and
 * that the threshold filters them. The hook and the level outlast a single test, so each test sets
 * the hook it needs and empties the captured lines before it logs. The last test covers the
 * parsing of level names alone.
 */
#include "TidewellLog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Line {
    std::string tag;
    int level;
    std::string text;
};

// The hook's parameters have no room for a context pointer, so capture() and the tests meet in
// this one static list.
std::vector<Line>& lines() {
    static std::vector<Line> captured;
    return captured;
}

void capture(const char* tag, int level, const char* format, va_list args) {
    // Longer messages are cut to 255 characters. The text is copied into a string because the
    // buffer ends with the call.
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    lines().push_back({tag, level, text});
}

TEST(TidewellLog, WithoutHookMessagesAreDropped) {
    TidewellLog_SetHook(nullptr);
    lines().clear();
    TDWL_LOG(QNTR::Log::kError, "TDWL2: dropped %d", 1);
    EXPECT_TRUE(lines().empty());
}

TEST(TidewellLog, HookReceivesTagLevelAndFormattedText) {
    // Setting a hook returns the one before it, so this also fails if an earlier test left its
    // hook installed.
    EXPECT_EQ(TidewellLog_SetHook(&capture), nullptr);
    lines().clear();
    TDWL_LOG(QNTR::Log::kNotice, "TDWL2: User call connect: %s-%s, this=%p", "10.0.0.1", "live.sdp", nullptr);
    Tidewell_PrintMessage(5, "x.cpp", 1, "TDWL2::Jask: %u", 7u);
    EXPECT_EQ(TidewellLog_SetHook(nullptr), &capture);
    ASSERT_EQ(lines().size(), 2u);
    EXPECT_EQ(lines()[0].tag, "Tidewell");
    EXPECT_EQ(lines()[0].level, 3);
    // Compared only up to "this=", because how %p prints a null pointer depends on the C library.
    EXPECT_EQ(lines()[0].text.rfind("TDWL2: User call connect: 10.0.0.1-live.sdp, this=", 0), 0u);
    EXPECT_EQ(lines()[1].level, 5);
    EXPECT_EQ(lines()[1].text, "TDWL2::Jask: 7");
}

// The threshold drops every message above it, the library's and the modules' alike, and lets
// the rest through with their tags; kOff lets nothing pass.
TEST(TidewellLog, LevelFiltersEveryTagAlike) {
    struct Case {
        int threshold;
        std::vector<int> passed;
    };
    // Each level is logged twice, once with each tag, so the passed levels come in pairs: a
    // threshold of kNotice (3) lets 2, 2, 3, 3 through.
    const Case cases[] = {
        {QNTR::Log::kInfo, {2, 2, 3, 3, 4, 4, 5, 5}},
        {QNTR::Log::kNotice, {2, 2, 3, 3}},
        {QNTR::Log::kError, {2, 2}},
        {QNTR::Log::kOff, {}},
    };
    TidewellLog_SetHook(&capture);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.threshold);
        const int previous = TidewellLog_SetLevel(c.threshold);
        lines().clear();
        for (const int level : {QNTR::Log::kError, QNTR::Log::kNotice, QNTR::Log::kEvent, QNTR::Log::kInfo}) {
            TDWL_LOG(level, "library %d", level);
            TidewellLog_Print("media", level, "module %d", level);
        }
        // Restoring the old level returns the one being replaced, which proves that the case's
        // threshold was really in force.
        EXPECT_EQ(TidewellLog_SetLevel(previous), c.threshold);
        std::vector<int> passed;
        for (const Line& line : lines()) {
            passed.push_back(line.level);
            EXPECT_EQ(line.tag, line.text.rfind("library", 0) == 0 ? "Tidewell" : "media") << line.text;
            // The messages end in their level, a single digit, so the last character ties each
            // text to the level it arrived with.
            EXPECT_EQ(line.text.back() - '0', line.level) << line.text;
        }
        EXPECT_EQ(passed, c.passed);
    }
    TidewellLog_SetHook(nullptr);
}

TEST(TidewellLog, ModuleMessagesAreDroppedWithoutHook) {
    TidewellLog_SetHook(nullptr);
    lines().clear();
    TidewellLog_Print("media", QNTR::Log::kError, "dropped %d", 1);
    EXPECT_TRUE(lines().empty());
}

TEST(TidewellLog, LevelNames) {
    struct Case {
        const char* text;
        std::optional<int> level;
    };
    // Case and surrounding blanks do not matter, but the whole name must match: the shortened
    // "inf", the longer "infos" and the number "5" give no level.
    const Case cases[] = {
        {"off", QNTR::Log::kOff},     {"error", QNTR::Log::kError}, {"notice", QNTR::Log::kNotice},
        {"event", QNTR::Log::kEvent}, {"info", QNTR::Log::kInfo},   {" Info\t", QNTR::Log::kInfo},
        {"ERROR", QNTR::Log::kError}, {"", std::nullopt},           {"debug", std::nullopt},
        {"5", std::nullopt},          {"inf", std::nullopt},        {"infos", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(QNTR::Log::levelNamed(c.text), c.level);
    }
}

}  // namespace
