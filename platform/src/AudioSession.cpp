/*
 * Keeps an in-memory audio session: a category, an active flag and two failures that can be
 * preset. A setter first checks its own preset failure and changes the state only if there is
 * none. The state is one static object behind a mutex, so all callers see the same values.
 */
#include "platform/AudioSession.h"

#include "platform/NotificationCenter.h"

#include <mutex>

namespace platform {

struct AudioSession::State {
    std::mutex mutex;
    Category category = Category::playback;
    bool active = false;
    std::optional<std::string> categoryFailure;
    std::optional<std::string> activationFailure;
};

AudioSession& AudioSession::shared() {
    static AudioSession session;
    return session;
}

// Const, yet returns a mutable reference, so the const getters can lock the mutex.
AudioSession::State& AudioSession::state() const {
    static State state;
    return state;
}

namespace {

// Returns true when a failure is set. The error text is written only then, and a null pointer
// skips it; on success the caller's string is untouched.
bool fail(const std::optional<std::string>& failure, std::string* error) {
    if (!failure)
        return false;
    if (error != nullptr)
        *error = *failure;
    return true;
}

}  // namespace

bool AudioSession::setCategory(Category category, std::string* error) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (fail(s.categoryFailure, error))
        return false;
    s.category = category;
    return true;
}

bool AudioSession::setActive(bool active, std::string* error) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Applies to deactivation too: while a failure is set, active keeps its value in both
    // directions.
    if (fail(s.activationFailure, error))
        return false;
    s.active = active;
    return true;
}

AudioSession::Category AudioSession::category() const {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.category;
}

bool AudioSession::isActive() const {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.active;
}

// The failure repeats on each setCategory call until nullopt is passed here or reset() runs.
void AudioSession::setCategoryFailure(std::optional<std::string> error) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.categoryFailure = std::move(error);
}

void AudioSession::setActivationFailure(std::optional<std::string> error) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.activationFailure = std::move(error);
}

void AudioSession::postInterruption(int type) {
    // Posted without holding the mutex, and the active flag is left as it was.
    NotificationCenter::defaultCenter().post(interruptionNotification, this, Dictionary{{interruptionTypeKey, type}});
}

void AudioSession::reset() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.category = Category::playback;
    s.active = false;
    s.categoryFailure.reset();
    s.activationFailure.reset();
}

}  // namespace platform
