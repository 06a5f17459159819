#include "platform/ui/Theme.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

namespace platform::ui {

namespace {
Theme& currentTheme() {
    static Theme theme = Theme::standard();
    return theme;
}

// The roles the style sheet has rules for.
bool styledRole(const QString& role) {
    static const QStringList roles = {QStringLiteral("navigationBar"), QStringLiteral("navigationTitle"),
                                      QStringLiteral("barButtonItem"), QStringLiteral("toolbar"),
                                      QStringLiteral("debugToolbar"),  QStringLiteral("segmentedControl")};
    return roles.contains(role);
}

// The sheet of the applied theme, as given to the widgets with a role.
QString& appliedSheet() {
    static QString sheet;
    return sheet;
}

// Gives the sheet to each widget that takes a role, and only to it (its own subtree). A sheet on
// the application would cover every widget, and Qt lets no palette reach a child that a style
// sheet covers: each screen that gives its root a dark palette with light text would draw its
// labels and buttons in the default black. A widget whose screen gave it a sheet of its own
// keeps that one, as a widget's own sheet won over the application's; one whose own sheet is
// taken away again gets the theme's back. `previous` is the sheet of the theme applied before.
void styleWidget(QWidget& widget, const QString& previous = {}) {
    if (!styledRole(widget.property("uiRole").toString())) {
        return;
    }
    const QString own = widget.styleSheet();
    if ((own.isEmpty() || (!previous.isEmpty() && own == previous)) && own != appliedSheet()) {
        widget.setStyleSheet(appliedSheet());
    }
}

class RoleStyler : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if ((type == QEvent::Polish || type == QEvent::DynamicPropertyChange || type == QEvent::StyleChange) &&
            watched->isWidgetType()) {
            styleWidget(*static_cast<QWidget*>(watched));
        }
        return false;
    }
};

QString css(const QColor& c) {
    return c.alpha() == 255
               ? c.name(QColor::HexRgb)
               : QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}
}  // namespace

const Theme& Theme::current() { return currentTheme(); }

void Theme::setPopoverAppearance(const Popover& look) { currentTheme().popover = look; }

void Theme::apply(const Theme& theme) {
    currentTheme() = theme;
    const QString previous = appliedSheet();
    appliedSheet() = theme.styleSheet();
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        static QPointer<RoleStyler> styler;
        if (styler == nullptr) {
            styler = new RoleStyler(app);
            app->installEventFilter(styler);
        }
        for (QWidget* widget : QApplication::allWidgets()) {
            styleWidget(*widget, previous);
        }
    }
}

QString Theme::styleSheet() const {
    QString s;
    s += QStringLiteral("*[uiRole=\"navigationBar\"] { background-color: %1; }\n").arg(css(navigationBar.background));
    s += QStringLiteral("*[uiRole=\"navigationTitle\"] { color: %1; background: transparent; }\n")
             .arg(css(navigationBar.title));
    s += QStringLiteral(
             "*[uiRole=\"barButtonItem\"] { background-color: %1; color: %2; border: none; padding: 4px 8px; }\n")
             .arg(css(barButtonItem.background), css(barButtonItem.title));
    s += QStringLiteral("*[uiRole=\"toolbar\"] { background-color: %1; }\n").arg(css(toolbar.background));
    s += QStringLiteral("*[uiRole=\"debugToolbar\"] { background-color: %1; }\n")
             .arg(css(toolbar.debugSettingsBackground));
    s += QStringLiteral("*[uiRole=\"segmentedControl\"] { background-color: %1; color: %2; }\n")
             .arg(css(verticalSegmentedControl.background), css(verticalSegmentedControl.text));
    s += QStringLiteral("*[uiRole=\"segmentedControl\"]:checked { color: %1; }\n")
             .arg(css(verticalSegmentedControl.selectedText));
    return s;
}

}  // namespace platform::ui
