// The process's audio session: its category (playback, or play and record for a talk), its
// activation, and the interruption notifications (another program takes the sound devices, and
// gives them back).
//
// On this desktop nothing takes the sound devices away, so the session is a stand-in: every step
// succeeds and no interruption comes by itself. Tests make a step fail and post interruptions
// through the hooks at the end. Every member may be called from any thread.
#pragma once

#include <optional>
#include <string>

namespace platform {

class AudioSession {
public:
    enum class Category { playback, playAndRecord };

    // Posted on NotificationCenter::defaultCenter() with the session as sender; its user
    // information holds the type (interruptionBegan or interruptionEnded) under
    // interruptionTypeKey.
    static constexpr const char* interruptionNotification = "AudioSessionInterruptionNotification";
    static constexpr const char* interruptionTypeKey = "AudioSessionInterruptionTypeKey";
    static constexpr int interruptionBegan = 1;
    static constexpr int interruptionEnded = 0;

    static AudioSession& shared();

    // True on success; otherwise false, with the reason in error (when given) and nothing
    // changed.
    bool setCategory(Category category, std::string* error = nullptr);
    bool setActive(bool active, std::string* error = nullptr);
    Category category() const;
    bool isActive() const;

    // Test hooks. A failure set here makes every later call of that step fail with the text
    // given, until it is cleared (nullopt).
    void setCategoryFailure(std::optional<std::string> error);
    void setActivationFailure(std::optional<std::string> error);
    void postInterruption(int type);
    // Back to playback, inactive, no failures.
    void reset();

private:
    AudioSession() = default;
    struct State;
    State& state() const;
};

}  // namespace platform
