/*
 * Builds a small Qt screen that prints the stored group order and each group's tiles as plain
 * text, so that tests can compare the list line by line. Both view callbacks end in reloadGroups,
 * which rebuilds the lines from the stored settings and then copies them to the label. Defaults
 * and state come from the running delegate when there is one. Registration has to come before the
 * delegate builds its root, since it replaces the factory used for that.
 */
#include "StandInLayoutScreen.h"

#include "LayoutSettingManager.h"
#include "ViewCellSetting.h"

#include "AppState.h"
#include "AppWidgets.h"
#include "ScreenServices.h"
#include "platform/UserDefaults.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Nib.h"

#include <QScrollArea>

namespace apptest {

namespace {

constexpr const char* kFavoriteGroup = "FavoriteGroup";

// Looked up at each call and not kept, so a delegate made later, as on a second launch in one
// test, is picked up.
platform::UserDefaults& defaultsOf() {
    if (auto* app = appshell::AppDelegate::shared())
        return app->defaults();
    return platform::UserDefaults::standard();
}

appcore::AppState& stateOf() {
    if (auto* app = appshell::AppDelegate::shared())
        return app->state();
    return appcore::AppState::shared();
}

// A slot that yields no tile still gets a line, so positions in the row stay visible. A missing ID
// or MAC prints as nothing: ID "CAM1", no MAC and channel 1 give "CAM1  channel 1", with two
// spaces, after the indent.
QString tileLine(const platform::Value& slot) {
    const auto tile = livelayout::LayoutSettingManager::tileOf(slot);
    if (!tile)
        return QStringLiteral("    (empty)");
    return QStringLiteral("    %1 %2 channel %3")
        .arg(QString::fromStdString(tile->deviceID.value_or("")), QString::fromStdString(tile->MAC.value_or("")))
        .arg(tile->channel);
}

}  // namespace

StandInLayoutScreen::StandInLayoutScreen(QString nibName) : LayoutScreen(std::move(nibName)) {}

std::vector<std::string> StandInLayoutScreen::orderedGroups() const {
    const auto& state = stateOf();
    const auto key = state.perUserName("CachedOrderedGroupItems");
    std::vector<std::string> groups;
    if (const auto stored = defaultsOf().array(key)) {
        for (const auto& item : *stored) {
            // Entries that are not strings are skipped: "Yard", 7, "Den" gives Yard and Den.
            // Duplicates stay.
            if (const auto* name = item.string())
                groups.push_back(*name);
        }
    }
    // Also reached when the stored array is empty or holds no string at all.
    if (groups.empty())
        groups.push_back(kFavoriteGroup);
    return groups;
}

void StandInLayoutScreen::reloadGroups() {
    lines_.clear();
    for (const auto& group : orderedGroups()) {
        lines_.push_back(QString::fromStdString(group));
        const auto row = livelayout::LayoutSettingManager::loadLayoutSettingForGroup(group);
        for (const auto& slot : row)
            lines_.push_back(tileLine(slot));
    }
    // The label exists only after loadView; before that the lines are still gathered, and
    // shownLines returns them.
    if (groupsLabel_ != nullptr)
        groupsLabel_->setText(lines_.join(QLatin1Char('\n')));
}

QStringList StandInLayoutScreen::shownLines() const { return lines_; }

void StandInLayoutScreen::aboutButtonDidTouch() {
    if (auto* app = appshell::AppDelegate::shared())
        app->showAboutFrom(*this);
}

void StandInLayoutScreen::signInButtonDidTouch() {
    if (auto* app = appshell::AppDelegate::shared())
        app->openSignIn(true);
}

void StandInLayoutScreen::loadView() {
    auto* root = new QWidget;
    root->setObjectName(nibName());
    root->setProperty("uiRole", QStringLiteral("window"));
    appscreens::applyScreenStyle(root);
    auto* layout = new QVBoxLayout(root);
    signInButton_ = new platform::ui::Button(root);
    signInButton_->setObjectName(QStringLiteral("signInButton"));
    signInButton_->setTitle(QStringLiteral("Sign in"));
    aboutButton_ = new platform::ui::Button(root);
    aboutButton_->setObjectName(QStringLiteral("aboutButton"));
    aboutButton_->setTitle(appwidgets::localized(QStringLiteral("Settings")));
    appscreens::applyTextStyle(signInButton_);
    appscreens::applyTextStyle(aboutButton_);
    groupsLabel_ = new QLabel(root);
    groupsLabel_->setObjectName(QStringLiteral("groupsLabel"));
    groupsLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    appscreens::applyTextStyle(groupsLabel_);
    auto* scroll = new QScrollArea(root);
    // The scroll area takes the label over from root and turns its background filling on, so the
    // call that turns it off has to come after this one.
    scroll->setWidget(groupsLabel_);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setAutoFillBackground(false);
    groupsLabel_->setAutoFillBackground(false);
    scroll->setWidgetResizable(true);
    layout->addWidget(signInButton_);
    layout->addWidget(aboutButton_);
    layout->addWidget(scroll, 1);
    // With root as context, the connections end when the view's widgets are destroyed.
    QObject::connect(signInButton_, &QPushButton::clicked, root, [this] { signInButtonDidTouch(); });
    QObject::connect(aboutButton_, &QPushButton::clicked, root, [this] { aboutButtonDidTouch(); });
    setView(root);
}

void StandInLayoutScreen::viewDidLoad() { reloadGroups(); }

void StandInLayoutScreen::viewWillAppear(bool /*animated*/) {
    // Opening the about screen clears the title, so it is put back on return; a title already set
    // is left alone.
    if (title().isEmpty())
        setTitle(QStringLiteral("Orvisto"));
    reloadGroups();
}

void registerStandInLayoutScreen() {
    // As the program does before launch: the store check then reads the layout's files as good.
    livelayout::registerLayoutRecordClasses();
    appshell::AppDelegate::setLayoutScreenFactory(
        [](const QString& nibName) { return std::make_shared<StandInLayoutScreen>(nibName); });
}

// The pointer does not own the screen. A delegate with no root yet also gives nullptr, as the cast
// passes null through.
StandInLayoutScreen* standInRoot(const appshell::AppDelegate& app) {
    return dynamic_cast<StandInLayoutScreen*>(app.layoutScreen());
}

}  // namespace apptest
