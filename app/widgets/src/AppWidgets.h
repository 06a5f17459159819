// The application's own widgets, shared by the screens of every subsystem: the alert view and
// window overlay, the progress overlay, the text field and text view, the first-run walkthrough,
// the scale transition and the option picker, with their interface files, pictures and English
// texts (Qt resources of this library).
//
// Main thread only.
#pragma once

#include <QString>

namespace appwidgets {

// Makes the library's pictures, texts and interface files available; idempotent. Every class
// operation of the widgets calls it, so a screen need not.
void loadResources();

// (Re-)registers the interface files of the widgets under their names, replacing any builder
// registered there since.
void registerInterfaceFiles();

// The localised text of `key` (the key itself when the table has none).
QString localized(const QString& key);

}  // namespace appwidgets
