// Localised texts: a table from message key to text, read from a JSON object in a Qt resource
// (or any file). A key missing from the table is logged once and shows in a readable form of
// itself (readableKey), never as the raw key: a person sees words, the log names the key.
//
// A text used as a format is filled by fill(), which replaces each "%@", "%d", "%ld", "%i",
// "%u", "%lu" and "%s" in turn with the next argument, "%%" with "%" and leaves every other
// "%" as it stands. It never hands the text to printf, so a text from a file cannot read
// arguments that are not there; a conversion without an argument becomes empty.
//
// Main thread only.
#pragma once

#include <QString>
#include <QStringList>

namespace platform::ui::strings {

// Adds the table in `path` (a JSON object of key to text), replacing keys it already had.
// False, and nothing added, when the file cannot be read or is not such an object.
bool loadTable(const QString& path);
// Forgets every table and the keys already reported missing.
void clear();

QString localized(const QString& key);
bool hasKey(const QString& key);
// The key as words: "add_your_devices_here" -> "Add your devices here", "SingleCameraGroup" ->
// "Single camera group"; a key that already is a word ("APPLY", "Preset") stays as it is.
QString readableKey(const QString& key);

QString fill(const QString& format, const QStringList& arguments);

}  // namespace platform::ui::strings
