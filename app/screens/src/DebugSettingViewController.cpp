/*
 * Lays out a toolbar and three text fields, fills them from the running application's state and
 * portal client, and writes them back when Done is touched. viewDidLoad reads the values in, and
 * doneButtonDidTouch applies them in a fixed order: register server, rolling restart, portal,
 * dismissal. Until then nothing typed has any effect. The state and portal pointers must be set,
 * while the two rolling hooks may be empty.
 */
#include "DebugSettingViewController.h"

#include "AppState.h"
#include "PortalService.h"
#include "platform/ui/Theme.h"

#include "ColorCategories.h"
#include "StringCategories.h"

#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace appscreens {

DebugSettingViewController::DebugSettingViewController(ScreenServices services)
    : ViewController(QString::fromLatin1(kNibName)), services_(std::move(services)) {
    loadResources();
}

std::int32_t DebugSettingViewController::portFromText(std::string_view text) {
    // The value stays in 64 bits until it is clamped, so a long number cannot wrap into a
    // plausible port: 4294967376 becomes 2147483647, where a plain cast would give 80. The limits
    // are those of the integer type, so 70000 passes unchanged.
    const std::int64_t value = appcore::leadingInteger(text);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

void DebugSettingViewController::loadView() {
    auto* root = new QWidget;
    root->setObjectName(QString::fromLatin1(kNibName));
    root->setProperty("uiRole", QStringLiteral("window"));
    applyScreenStyle(root);
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    toolbar = new platform::ui::Toolbar(root);
    toolbar->setObjectName(QStringLiteral("toolbar"));
    toolbar->setProperty("uiRole", QStringLiteral("debugToolbar"));
    toolbar->setFixedHeight(44);
    toolbar->setBackgroundImage(
        appcore::imageWithColor(platform::ui::Theme::current().toolbar.debugSettingsBackground));
    platform::ui::BarButtonItem space;
    space.flexibleSpace = true;
    platform::ui::BarButtonItem done;
    done.title = localized(QStringLiteral("DONE"));
    done.action = [this] { doneButtonDidTouch(); };
    // The flexible space takes the free width, which pushes Done to the far end.
    toolbar->setItems({space, done});
    layout->addWidget(toolbar);

    auto* form = new QFormLayout;
    form->setContentsMargins(20, 20, 20, 20);
    auto label = [root](const char* key) {
        auto* l = new QLabel(localized(QString::fromLatin1(key)), root);
        applyTextStyle(l);
        return l;
    };
    registerServerAddressField = new platform::ui::TextField(root);
    registerServerAddressField->setObjectName(QStringLiteral("registerServerAddressField"));
    registerServerPortField = new platform::ui::TextField(root);
    registerServerPortField->setObjectName(QStringLiteral("registerServerPortField"));
    portalServerURLField = new platform::ui::TextField(root);
    portalServerURLField->setObjectName(QStringLiteral("portalServerURLField"));
    form->addRow(label("register_server_address"), registerServerAddressField);
    form->addRow(label("register_server_port"), registerServerPortField);
    form->addRow(label("portal_server_url"), portalServerURLField);
    layout->addLayout(form);
    layout->addStretch(1);
    setView(root);
}

void DebugSettingViewController::viewDidLoad() {
    const auto& state = *services_.state;
    // With no register server set, the field starts empty.
    registerServerAddressField->setText(QString::fromStdString(state.registerServerIP().value_or("")));
    registerServerPortField->setText(QString::number(state.registerServerPort()));
    portalServerURLField->setText(QString::fromStdString(services_.portal->portalServerURL()));
}

void DebugSettingViewController::doneButtonDidTouch() {
    // Asking for the view builds it if it is not loaded yet; the field pointers used below are
    // null until loadView has run.
    view();
    auto& state = *services_.state;
    // Address and port are both stored before rolling is released and started again, so the
    // restart does not meet a half-changed pair.
    state.setRegisterServerIP(registerServerAddressField->text().toStdString());
    state.setRegisterServerPort(portFromText(registerServerPortField->text().toStdString()));
    if (services_.releaseRolling)
        services_.releaseRolling();
    if (services_.initRolling)
        services_.initRolling();
    services_.portal->setPortalServerURL(portalServerURLField->text().toStdString());
    dismissViewController(true);
}

}  // namespace appscreens
