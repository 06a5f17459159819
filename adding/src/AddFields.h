// What every add screen's text fields do alike: a field that starts editing takes the focused
// look and closes the warning banner on screen; one that stops takes the normal look; Return
// moves on to the view tagged one more than the field, searched from the field's parent.
//
// Main thread only.
#pragma once

#include "QNTRTextField.h"

#include "platform/ui/Banner.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/ViewController.h"

#include <QWidget>

namespace adding::fields {

inline void didBeginEditing(platform::ui::TextField* field) {
    if (auto* app = dynamic_cast<appwidgets::QNTRTextField*>(field)) {
        app->focusTextField();
    }
    platform::ui::WarningBanner::dismissActive();
}

inline void didEndEditing(platform::ui::TextField* field) {
    if (auto* app = dynamic_cast<appwidgets::QNTRTextField*>(field)) {
        app->normalTextField();
    }
}

// Return in a field: the next view gets the focus when there is one and `takes(next)` lets it
// (each screen says which views may); true then. Otherwise the field gives up the focus and the
// screen acts on the Return itself (adds, applies); false then.
template <typename Takes>
bool focusNext(platform::ui::TextField& field, Takes takes) {
    QWidget* parent = field.parentWidget();
    QWidget* next = parent != nullptr ? platform::ui::viewWithTag(*parent, platform::ui::tag(field) + 1) : nullptr;
    if (next != nullptr && takes(*next)) {
        next->setFocus(Qt::TabFocusReason);
        return true;
    }
    field.clearFocus();
    return false;
}

}  // namespace adding::fields
