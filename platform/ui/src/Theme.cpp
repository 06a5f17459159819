#include "platform/ui/Theme.h"

#include <QApplication>

namespace platform::ui {

namespace {
Theme& currentTheme() {
    static Theme theme = Theme::standard();
    return theme;
}

QString css(const QColor& c) {
    return c.alpha() == 255 ? c.name(QColor::HexRgb)
                            : QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}
}  // namespace

const Theme& Theme::current() { return currentTheme(); }

void Theme::setPopoverAppearance(const Popover& look) { currentTheme().popover = look; }

void Theme::apply(const Theme& theme) {
    currentTheme() = theme;
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        app->setStyleSheet(theme.styleSheet());
    }
}

QString Theme::styleSheet() const {
    QString s;
    s += QStringLiteral("*[uiRole=\"navigationBar\"] { background-color: %1; }\n").arg(css(navigationBar.background));
    s += QStringLiteral("*[uiRole=\"navigationTitle\"] { color: %1; background: transparent; }\n").arg(css(navigationBar.title));
    s += QStringLiteral("*[uiRole=\"barButtonItem\"] { background-color: %1; color: %2; border: none; padding: 4px 8px; }\n")
             .arg(css(barButtonItem.background), css(barButtonItem.title));
    s += QStringLiteral("*[uiRole=\"toolbar\"] { background-color: %1; }\n").arg(css(toolbar.background));
    s += QStringLiteral("*[uiRole=\"debugToolbar\"] { background-color: %1; }\n").arg(css(toolbar.debugSettingsBackground));
    s += QStringLiteral("*[uiRole=\"segmentedControl\"] { background-color: %1; color: %2; }\n")
             .arg(css(verticalSegmentedControl.background), css(verticalSegmentedControl.text));
    s += QStringLiteral("*[uiRole=\"segmentedControl\"]:checked { color: %1; }\n").arg(css(verticalSegmentedControl.selectedText));
    return s;
}

}  // namespace platform::ui
