/*
 * Loads the module's texts once, on first use, and supplies the colours the screens share.
 */
#include "ScreenServices.h"

#include "AppWidgets.h"
#include "platform/ui/Strings.h"

#include <QCheckBox>
#include <QPalette>
#include <QPushButton>

// Q_INIT_RESOURCE cannot be used inside a namespace, so this wrapper sits at file level.
static void initAppScreensResources() { Q_INIT_RESOURCE(appscreens); }

namespace appscreens {

void loadResources() {
    static bool loaded = false;
    // The widgets' loader runs on each call, ahead of the flag, so it has run before this module's
    // table is added.
    appwidgets::loadResources();
    if (loaded)
        return;
    loaded = true;
    initAppScreensResources();
    platform::ui::strings::loadTable(QStringLiteral(":/appscreens/strings/en.json"));
}

QString localized(const QString& key) {
    loadResources();
    return platform::ui::strings::localized(key);
}

void applyScreenStyle(QWidget* root) {
    // A plain child widget does not paint its Window colour unless auto-fill is on.
    root->setAutoFillBackground(true);
    QPalette palette = root->palette();
    palette.setColor(QPalette::Window, QColor(0x2a, 0x2a, 0x2a));
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Text, Qt::white);
    palette.setColor(QPalette::Base, QColor(0x47, 0x47, 0x47));
    palette.setColor(QPalette::ButtonText, QColor(0x0d, 0xad, 0xb7));
    root->setPalette(palette);
}

void applyTextStyle(QWidget* widget) {
    if (qobject_cast<QPushButton*>(widget) != nullptr && qobject_cast<QCheckBox*>(widget) == nullptr)
        widget->setStyleSheet(QStringLiteral("color: #0dadb7;"));
    else
        widget->setStyleSheet(QStringLiteral("color: white;"));
}

QString applicationVersion() { return QStringLiteral(TIDEWELL_VERSION); }

}  // namespace appscreens
