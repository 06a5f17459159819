// The progress overlay as the single-camera screen uses it: the application's full-screen
// progress view with a status text over a mask that blocks touches, posting a notification when
// it will appear, when it will disappear and when a touch lands on it (the screen's cue to
// cancel the request it waits for).
//
// Main thread only.
#pragma once

#include <QString>

namespace livesingle {

inline constexpr const char* kProgressOverlayTouched = "ProgressOverlayDidReceiveTouchEventNotification";
inline constexpr const char* kProgressOverlayWillAppear = "ProgressOverlayWillAppearNotification";
inline constexpr const char* kProgressOverlayWillDisappear = "ProgressOverlayWillDisappearNotification";

class ProgressOverlay {
public:
    static void showWithStatus(const QString& status);
    static void dismiss();
    static bool isVisible();
};

}  // namespace livesingle
