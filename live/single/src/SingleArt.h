// The single-camera screen's pictures by name (drawn for the project at build time into a
// folder the module knows), and the text pictures of its preset button.
//
// Main thread only.
#pragma once

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>

namespace livesingle::art {

// Adds the module's picture folder to the searched folders (once).
void registerFolder();
// The picture of that name (a null picture, logged, when there is none).
QImage image(const char* name);
// `text` in the bold system font of `pointSize`, in `colour`, centred on a transparent picture of
// `size`, clipped at its edges.
QImage textImage(const QString& text, int pointSize, const QColor& colour, QSize size);

}  // namespace livesingle::art
