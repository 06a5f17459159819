// The screens of the live-view and playback subsystems as far as the application shell uses
// them, until those subsystems replace them: the layout screen (the navigation root while no
// layout-screen factory is registered), the single-camera screen and the playback screen. They carry the names and interface-file names
// the shell and the sign-in flow rely on; the transition delegate tells them apart by class
// (subclasses count).
//
// The layout placeholder lists the group order stored for the current user and each group's
// tiles, has the about button, and a "Sign in" entry that opens the registered sign-in screen.
//
// Main thread only.
#pragma once

#include "LayoutScreen.h"

#include "platform/ui/ViewController.h"
#include "platform/ui/Widgets.h"

#include <QLabel>
#include <QString>
#include <QVBoxLayout>

#include <memory>
#include <string>
#include <vector>

namespace appshell {

class LayoutViewController : public LayoutScreen {
public:
    explicit LayoutViewController(QString nibName = nibNameForIdiom());

    // The group keys in the stored order for the current user ("%@+CachedOrderedGroupItems"),
    // FavoriteGroup alone when nothing is stored.
    std::vector<std::string> orderedGroups() const;
    // Reads the group order and the tiles again and redraws the list.
    void reloadGroups();
    void reloadForCurrentUser() override { reloadGroups(); }

    // What the about button does: pushes the about screen after clearing this screen's title.
    void aboutButtonDidTouch();
    // What the "Sign in" entry does: pushes the registered sign-in screen (nothing when none).
    void signInButtonDidTouch();

    // The list as shown: one line per group, then one indented line per tile.
    QStringList shownLines() const;
    platform::ui::Button* aboutButton() const { return aboutButton_; }
    platform::ui::Button* signInButton() const { return signInButton_; }

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

private:
    platform::ui::Button* aboutButton_ = nullptr;
    platform::ui::Button* signInButton_ = nullptr;
    QLabel* groupsLabel_ = nullptr;
    QStringList lines_;
};

class SingleView : public platform::ui::ViewController {
public:
    static QString nibNameForIdiom();
    explicit SingleView(QString nibName = nibNameForIdiom());
};

class PlaybackViewController : public platform::ui::ViewController {
public:
    static QString nibNameForIdiom();
    explicit PlaybackViewController(QString nibName = nibNameForIdiom());
};

}  // namespace appshell
