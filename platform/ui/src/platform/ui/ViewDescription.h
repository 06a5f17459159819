// What a window shows, as a tree a program outside can read: every visible widget with its kind,
// its place in window coordinates and the text it draws, with the room that text needs. The
// program writes it on request (see the program entry's --views-file), so a test that drives
// the real program with real input can find a button by its text and check every text it sees
// (a message key, a clipped word) beside the pixels it grabs.
#pragma once

#include <QJsonObject>

class QWidget;

namespace platform::ui {

// {"width", "height", "animating", "views": [{"class", "name", "x", "y", "w", "h", "text", "needW", "needH",
//   "roomW", "roomH", "wraps", "top", "video", "enabled", "image"}...]} for the visible widgets under
// `window`, in paint order (a parent before its children). "top" says the widget is what a
// click at its centre reaches (nothing drawn over it there); "needW"/"needH" is the size its
// text needs in its font, "roomW"/"roomH" the size it has for it; "image" names the picture a
// button shows; "video" marks a widget that shows video (it says so with its "video" property);
// "animating" counts the animations under way that will end (a fade, a push); "items" gives each
// segment of a segmented control with its text and place.
QJsonObject describeViews(const QWidget& window);

}  // namespace platform::ui
