// The application's look as one record: every value of its appearance table, those of widgets
// that later screens build included, and the style sheet that applies them wherever such a
// widget exists. Widgets that draw themselves (the popover's bubble, the segmented control of
// later screens) read the current record.
//
// Main thread only.
#pragma once

#include <QColor>
#include <QPointF>
#include <QString>

namespace platform::ui {

struct Theme {
    struct NavigationBar {
        QColor background{0x21, 0x21, 0x21};  // drawn as a one-colour picture
        QColor title{Qt::white};
        QColor titleShadow{Qt::transparent};
        QColor tint{0x0d, 0xad, 0xb7};
        bool translucent = false;
    } navigationBar;
    struct BarButtonItem {
        QColor background{0x21, 0x21, 0x21};  // normal, highlighted and disabled
        QColor title{0x0d, 0xad, 0xb7};
        QColor titleShadow{Qt::transparent};
        QColor tint{0x0d, 0xad, 0xb7};
    } barButtonItem;
    struct Toolbar {
        QColor background{0x35, 0x35, 0x35};
        // The toolbar of the debug settings screen.
        QColor debugSettingsBackground{0x21, 0x21, 0x21};
    } toolbar;
    struct Popover {
        double outerCornerRadius = 0;
        double innerCornerRadius = 0;
        double outerShadowBlurRadius = 0;
        double innerShadowBlurRadius = 0;
        double borderWidth = 0;
        QColor outerShadow{Qt::transparent};
        QColor glossShadow{Qt::transparent};
        QColor innerShadow{Qt::transparent};
        QPointF outerShadowOffset{0, 0};
        QPointF glossShadowOffset{0, 0};
        QPointF innerShadowOffset{0, 0};
        QColor fillTop{0x47, 0x47, 0x47};
        QColor fillBottom{0x47, 0x47, 0x47};
        QColor outerStroke{0x47, 0x47, 0x47};
        QColor innerStroke{0x47, 0x47, 0x47};
        // The arrow: how far it stands out from the bubble and how wide it is where it joins
        // it. A height of 0 draws none and the bubble touches its anchor.
        int arrowHeight = 12;
        int arrowBase = 24;
    } popover;
    struct VerticalSegmentedControl {
        QColor background{0x1e, 0x1e, 0x1e};
        QColor text{Qt::white};
        QColor selectedText{Qt::white};
        QColor selectionIndicator{0x0d, 0xad, 0xb7};
        int textAlignment = 1;   // centred
        int selectionStyle = 2;  // indicator strip plus a filled box behind the selection
        double selectionIndicatorThickness = 0;
        double selectionBoxBorderWidth = 0;
        double selectionBoxBackgroundAlpha = 1.0;
        double selectionBoxBorderAlpha = 1.0;
    } verticalSegmentedControl;

    // The record as the application sets it at launch.
    static Theme standard() { return Theme{}; }
    static const Theme& current();
    // Makes `theme` current and gives its style sheet to every widget with a role it styles, now
    // and as such widgets appear (when an application exists). The sheet never covers the rest
    // of a screen, so the palettes screens set reach their labels and buttons.
    static void apply(const Theme& theme);
    // Sets the look every popover presented from now on draws with, unless its owner gives it one
    // of its own (no style sheet involved).
    static void setPopoverAppearance(const Popover& look);

    // Rules keyed on the widgets' "uiRole" property (navigationBar, navigationTitle,
    // barButtonItem, toolbar, debugToolbar, picker, segmentedControl, window).
    QString styleSheet() const;
};

}  // namespace platform::ui
