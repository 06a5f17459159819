// The Escape key of a desktop window: it takes the way out of whatever is in front, as a click
// on it would. The way out is the frontmost visible control that leaves: a widget given an
// escape action (a popover's shield, the navigation bar's back button) or a button whose text is
// one of the leaving texts (a screen's own Back or Cancel, an alert's Cancel). A control covered
// by something in front of it (an alert's veil over a screen's Back) is not taken. Where nothing
// in front offers a way out, Escape does nothing.
#pragma once

#include <QObject>
#include <QStringList>

#include <functional>

class QWidget;

namespace platform::ui {

// Gives `widget` an escape action: while it is visible and in front, Escape runs `action`
// instead of looking for a leaving button. The action lives as long as the widget.
void setEscapeAction(QWidget& widget, std::function<void()> action);

class EscapeKey : public QObject {
public:
    // Follows the key presses of `window` and its children. `leavingTexts`: the button texts
    // that leave (the localised Back and Cancel, say); "Back" and "Cancel" always count.
    EscapeKey(QWidget& window, QStringList leavingTexts = {});

    // What an Escape press does now; false when nothing offers a way out.
    bool escape();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& window_;
    QStringList texts_;
};

}  // namespace platform::ui
