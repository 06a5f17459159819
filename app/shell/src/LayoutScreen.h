// The role of the application's root screen, the live layout of the user's groups, as the
// application delegate sees it: the delegate creates it through a registered factory (the
// screen's module sits above the delegate's), recognises it in its transitions, and tells it
// when a sign-in has changed the current user.
//
// Main thread only.
#pragma once

#include "platform/ui/Nib.h"
#include "platform/ui/ViewController.h"

#include <QString>

#include <utility>

namespace appshell {

class LayoutScreen : public platform::ui::ViewController {
public:
    // "LayoutViewControlleriPad" on a pad, "LayoutViewController" otherwise.
    static QString nibNameForIdiom() { return platform::ui::nib::nameForIdiom(QStringLiteral("LayoutViewController")); }

    explicit LayoutScreen(QString nibName) : ViewController(std::move(nibName)) {}

    // After a sign-in changed the current user: the screen reads that user's groups again.
    virtual void reloadForCurrentUser() {}
};

}  // namespace appshell
