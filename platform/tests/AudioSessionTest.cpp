/*
 * Checks the audio session as a state holder: a category, an active flag, failures that tests can
 * hook in, and interruptions posted as notifications. All tests work on the one shared session, so
 * each relies on the reset after the test before it.
 */
#include "platform/AudioSession.h"

#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include <vector>

using namespace platform;

namespace {

class AudioSessionTest : public ::testing::Test {
protected:
    // Without the reset a hooked failure or a changed category would reach the next test, which
    // expects playback and an inactive session.
    void TearDown() override { AudioSession::shared().reset(); }
};

TEST_F(AudioSessionTest, CategoryAndActivationSucceedByDefault) {
    auto& session = AudioSession::shared();
    EXPECT_EQ(session.category(), AudioSession::Category::playback);
    EXPECT_FALSE(session.isActive());
    EXPECT_TRUE(session.setCategory(AudioSession::Category::playAndRecord));
    EXPECT_TRUE(session.setActive(true));
    EXPECT_EQ(session.category(), AudioSession::Category::playAndRecord);
    EXPECT_TRUE(session.isActive());
}

TEST_F(AudioSessionTest, HookedFailuresReportTheirTextAndChangeNothing) {
    auto& session = AudioSession::shared();
    session.setCategoryFailure("no category for you");
    std::string error;
    EXPECT_FALSE(session.setCategory(AudioSession::Category::playAndRecord, &error));
    EXPECT_EQ(error, "no category for you");
    EXPECT_FALSE(session.setCategory(AudioSession::Category::playAndRecord)) << "a failure lasts until cleared";
    EXPECT_EQ(session.category(), AudioSession::Category::playback);
    // Clearing the hook is what lets the same call succeed again; the failed attempts left nothing
    // behind.
    session.setCategoryFailure(std::nullopt);
    EXPECT_TRUE(session.setCategory(AudioSession::Category::playAndRecord));

    session.setActivationFailure("busy");
    // Emptied so that the text checked below can only come from setActive.
    error.clear();
    EXPECT_FALSE(session.setActive(true, &error));
    EXPECT_EQ(error, "busy");
    EXPECT_FALSE(session.isActive());
}

TEST_F(AudioSessionTest, InterruptionsArePostedWithTheirType) {
    auto& center = NotificationCenter::defaultCenter();
    std::vector<std::int64_t> types;
    const auto token = center.addObserver(AudioSession::interruptionNotification, &AudioSession::shared(), nullptr,
                                          [&](const Notification& n) {
                                              const Value* type = n.userInfo.find(AudioSession::interruptionTypeKey);
                                              ASSERT_NE(type, nullptr);
                                              // -1 marks a type that is not an integer; it cannot
                                              // be mistaken for the expected 1 or 0.
                                              types.push_back(type->asInt64().value_or(-1));
                                          });
    AudioSession::shared().postInterruption(AudioSession::interruptionBegan);
    AudioSession::shared().postInterruption(AudioSession::interruptionEnded);
    // The observer writes to a local vector by reference, so it has to be gone from the
    // process-wide center before the test returns.
    center.removeObserver(token);
    EXPECT_EQ(types, (std::vector<std::int64_t>{1, 0}));
}

}  // namespace
