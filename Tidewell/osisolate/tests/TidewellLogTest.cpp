#include "TidewellLog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Line {
    std::string tag;
    int level;
    std::string text;
};

std::vector<Line>& lines() {
    static std::vector<Line> captured;
    return captured;
}

void capture(const char* tag, int level, const char* format, va_list args) {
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
    EXPECT_EQ(TidewellLog_SetHook(&capture), nullptr);
    lines().clear();
    TDWL_LOG(QNTR::Log::kNotice, "TDWL2: User call connect: %s-%s, this=%p", "10.0.0.1", "live.sdp", nullptr);
    Tidewell_PrintMessage(5, "x.cpp", 1, "TDWL2::Jask: %u", 7u);
    EXPECT_EQ(TidewellLog_SetHook(nullptr), &capture);
    ASSERT_EQ(lines().size(), 2u);
    EXPECT_EQ(lines()[0].tag, "Tidewell");
    EXPECT_EQ(lines()[0].level, 3);
    EXPECT_EQ(lines()[0].text.rfind("TDWL2: User call connect: 10.0.0.1-live.sdp, this=", 0), 0u);
    EXPECT_EQ(lines()[1].level, 5);
    EXPECT_EQ(lines()[1].text, "TDWL2::Jask: 7");
}

}  // namespace
