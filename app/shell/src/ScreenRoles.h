// The roles of the screens the application delegate deals with, as it sees them; the screens'
// modules sit above the delegate and derive from these:
// - LayoutScreen: the application's root screen, the live layout of the user's groups. The
//   delegate creates it through a registered factory, recognises it in its transitions, and tells
//   it when a sign-in has changed the current user.
// - SingleScreen: the single-camera screen, made through a registered factory for a tile that the
//   layout screen opens.
// - PlaybackScreen: the playback screen.
// The transition delegate tells them apart by class (subclasses count): the scale transition runs
// between a layout screen and a single-camera or playback screen.
//
// Main thread only.
#pragma once

#include "platform/ui/Nib.h"
#include "platform/ui/ViewController.h"

#include <QString>

#include <string>
#include <utility>
#include <vector>

namespace appshell {

class LayoutScreen : public platform::ui::ViewController {
public:
    // "LayoutViewControlleriPad" on a pad, "LayoutViewController" otherwise.
    static QString nibNameForIdiom() { return platform::ui::nib::nameForIdiom(QStringLiteral("LayoutViewController")); }

    explicit LayoutScreen(QString nibName) : ViewController(std::move(nibName)) {}

    // After a sign-in changed the current user: the screen reads that user's groups again.
    virtual void reloadForCurrentUser() {}

    // The devices an add screen has just added: on its next appearance the screen switches to
    // them and highlights them.
    virtual void highlightAddedDevices(const std::vector<std::string>& deviceIDs) { (void)deviceIDs; }
};

class SingleScreen : public platform::ui::ViewController {
public:
    // "SingleViewiPad" on a pad, "SingleView" otherwise.
    static QString nibNameForIdiom() { return platform::ui::nib::nameForIdiom(QStringLiteral("SingleView")); }

    explicit SingleScreen(QString nibName = nibNameForIdiom()) : ViewController(std::move(nibName)) {}
};

class PlaybackScreen : public platform::ui::ViewController {
public:
    // "PlaybackViewControlleriPad" on a pad, "PlaybackViewController" otherwise.
    static QString nibNameForIdiom() {
        return platform::ui::nib::nameForIdiom(QStringLiteral("PlaybackViewController"));
    }

    explicit PlaybackScreen(QString nibName = nibNameForIdiom()) : ViewController(std::move(nibName)) {}
};

}  // namespace appshell
