// What a person needs of every text on a screen, measured on the widgets as they stand: each
// visible label and button text stands out from what is drawn behind it (contrast of relative
// luminances of at least 4.5:1, read from a grab of the window), and has the room its font needs
// inside its contents rect. Each finding names the widget and its text, so a failure says where.
#pragma once

#include "platform/ui/Animation.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextDocument>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace uitest {

inline double relativeLuminance(QRgb colour) {
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(colour)) + 0.7152 * channel(qGreen(colour)) + 0.0722 * channel(qBlue(colour));
}

inline double contrastRatio(QRgb a, QRgb b) {
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The text a label or button shows, rich text reduced to its words; empty for anything else.
inline QString shownText(const QWidget& widget) {
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
        if (Qt::mightBeRichText(label->text()) && label->textFormat() != Qt::PlainText) {
            QTextDocument document;
            document.setHtml(label->text());
            return document.toPlainText().trimmed();
        }
        return label->text().trimmed();
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) {
        return button->text().trimmed();
    }
    return {};
}

inline std::string describe(const QWidget& widget) {
    return std::string(widget.metaObject()->className()) + " '" + widget.objectName().toStdString() + "' \"" +
           shownText(widget).toStdString() + "\"";
}

// Labels and buttons with a text that a person can see: shown, not faded out, not outside the
// window.
inline std::vector<QWidget*> visibleTexts(QWidget& window) {
    std::vector<QWidget*> found;
    for (QWidget* w : window.findChildren<QWidget*>()) {
        if (shownText(*w).isEmpty() || !w->isVisibleTo(&window) || w->visibleRegion().isEmpty()) {
            continue;
        }
        bool faded = false;
        for (QWidget* up = w; up != nullptr && !faded; up = up->parentWidget()) {
            faded = platform::ui::alpha(*up) < 0.05;
        }
        const QRect frame(w->mapTo(&window, QPoint(0, 0)), w->size());
        if (!faded && frame.intersects(window.rect())) {
            found.push_back(w);
        }
    }
    return found;
}

// The widget's frame in the grab of `window`: the colour most of it has is what lies behind the
// text, and the pixel that differs most from it is the text at its strongest. Each text whose
// contrast is below `minimum` is reported with both colours.
inline std::vector<std::string> lowContrastTexts(QWidget& window, const QImage& grab, double minimum = 4.5) {
    std::vector<std::string> problems;
    const double scale = grab.width() / static_cast<double>(std::max(1, window.width()));
    for (QWidget* w : visibleTexts(window)) {
        const QRect shown = w->visibleRegion().boundingRect() & w->contentsRect();
        const QRect area(QPoint(static_cast<int>(std::lround(w->mapTo(&window, shown.topLeft()).x() * scale)),
                                static_cast<int>(std::lround(w->mapTo(&window, shown.topLeft()).y() * scale))),
                         QSize(static_cast<int>(shown.width() * scale), static_cast<int>(shown.height() * scale)));
        const QRect inside = area & grab.rect();
        if (inside.isEmpty()) {
            continue;
        }
        std::map<QRgb, int> counts;
        for (int y = inside.top(); y <= inside.bottom(); ++y) {
            for (int x = inside.left(); x <= inside.right(); ++x) {
                ++counts[grab.pixel(x, y) | 0xff000000u];
            }
        }
        const QRgb background = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                                    return a.second < b.second;
                                })->first;
        QRgb text = background;
        double best = 1.0;
        for (const auto& [colour, count] : counts) {
            const double ratio = contrastRatio(colour, background);
            if (ratio > best) {
                best = ratio;
                text = colour;
            }
        }
        if (best < minimum) {
            char line[160];
            std::snprintf(line, sizeof line, ": text #%06x on #%06x, contrast %.2f", text & 0xffffffu,
                          background & 0xffffffu, best);
            problems.push_back(describe(*w) + line);
        }
    }
    return problems;
}

// Each text that needs more room than its widget gives it: a label's lines (wrapped where the
// label wraps) against its contents rect, a button's title against the part of it the style
// keeps for the label.
inline std::vector<std::string> clippedTexts(QWidget& window) {
    std::vector<std::string> problems;
    for (QWidget* w : visibleTexts(window)) {
        const QFontMetrics metrics(w->font());
        const QString text = shownText(*w);
        QRect room;
        QRect needed;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            room = label->contentsRect();
            const int margin = label->margin();
            room.adjust(margin, margin, -margin, -margin);
            if (label->indent() > 0) {
                room.adjust(label->indent(), 0, 0, 0);
            }
            const int flags = label->wordWrap() ? Qt::TextWordWrap : 0;
            needed = metrics.boundingRect(QRect(0, 0, label->wordWrap() ? room.width() : 100000, 100000), flags, text);
        } else if (auto* button = qobject_cast<QPushButton*>(w)) {
            QStyleOptionButton option;
            option.initFrom(button);
            option.text = button->text();
            option.icon = button->icon();
            option.iconSize = button->iconSize();
            room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
            needed = metrics.boundingRect(QRect(0, 0, 100000, 100000), 0, text);
            if (!button->icon().isNull()) {
                needed.setWidth(needed.width() + button->iconSize().width() + 4);
            }
        } else {
            continue;
        }
        if (needed.width() > room.width() || needed.height() > room.height()) {
            problems.push_back(describe(*w) + ": needs " + std::to_string(needed.width()) + "x" +
                               std::to_string(needed.height()) + ", has " + std::to_string(room.width()) + "x" +
                               std::to_string(room.height()));
        }
    }
    return problems;
}

}  // namespace uitest
