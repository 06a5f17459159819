// A stand-in for the layout screen, the navigation root in the delegate's tests: it lists the
// group order stored for the current user and each group's tiles, has the about button, and a
// "Sign in" entry that opens the registered sign-in screen. registerStandInLayoutScreen makes the
// delegate build it as its root.
//
// Main thread only.
#pragma once

#include "AppDelegate.h"
#include "ScreenRoles.h"

#include "platform/ui/ViewController.h"
#include "platform/ui/Widgets.h"

#include <QLabel>
#include <QString>
#include <QVBoxLayout>

#include <memory>
#include <string>
#include <vector>

namespace apptest {

class StandInLayoutScreen : public appshell::LayoutScreen {
public:
    explicit StandInLayoutScreen(QString nibName = nibNameForIdiom());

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

// The delegate builds the stand-in as its root from now on.
void registerStandInLayoutScreen();
// The delegate's root as the stand-in; nullptr when another screen is the root.
StandInLayoutScreen* standInRoot(const appshell::AppDelegate& app);

}  // namespace apptest
