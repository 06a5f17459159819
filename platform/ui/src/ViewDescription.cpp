/*
 * Turns a window's visible widgets into JSON: where they are, whether they can be reached, and how
 * much room their text needs against what it has. describeViews walks the widget tree through
 * describe, which asks textOf for the text measurements and reachedAtCentre for covering, and
 * appends to one flat array. The count of running finite animations tells a reader whether the
 * picture has settled. Nothing in the window is changed.
 */
#include "platform/ui/ViewDescription.h"

#include "platform/ui/SegmentedControl.h"
#include "platform/ui/Widgets.h"

#include <QAbstractAnimation>
#include <QAbstractButton>
#include <QFontMetrics>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextDocument>
#include <QWidget>

#include <optional>

namespace platform::ui {

namespace {

// The text fits when need is no larger than room in both directions. Both are in the widget's own
// logical pixels.
struct TextRoom {
    QString text;
    QSize need;
    QSize room;
    bool wraps = false;
};

// Markup has to go before measuring, or the tags would count as visible characters. A label set to
// plain text shows its tags literally, so there they stay.
QString plainText(const QLabel& label) {
    const QString text = label.text();
    if (Qt::mightBeRichText(text) && label.textFormat() != Qt::PlainText) {
        QTextDocument document;
        document.setHtml(text);
        return document.toPlainText();
    }
    return text;
}

// Gives nothing for a widget of another kind or one with no text, and describe then leaves out the
// text fields.
std::optional<TextRoom> textOf(const QWidget& widget) {
    const QFontMetrics metrics(widget.font());
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
        const QString text = plainText(*label);
        if (text.isEmpty())
            return std::nullopt;
        // contentsRect does not allow for the label's own margin, so it is taken off on each side.
        const QRect room =
            label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(), -label->margin());
        TextRoom out{text, {}, room.size(), label->wordWrap()};
        // Wrapped text is measured at the width it has, so a shortage shows up in the height;
        // unwrapped text is measured in a box wide enough not to limit it. The minimum of 1 keeps
        // the box valid when the margins use up the whole width.
        if (out.wraps) {
            out.need =
                metrics.boundingRect(QRect(0, 0, std::max(1, room.width()), 100000), Qt::TextWordWrap, text).size();
        } else {
            out.need = metrics.boundingRect(QRect(0, 0, 100000, 100000), Qt::AlignLeft | Qt::AlignTop, text).size();
        }
        return out;
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) {
        const QString text = button->text();
        if (text.isEmpty())
            return std::nullopt;
        QRect room = button->contentsRect();
        if (const auto* push = qobject_cast<const QPushButton*>(button)) {
            QStyleOptionButton option;
            option.initFrom(push);
            option.text = text;
            option.icon = push->icon();
            option.iconSize = push->iconSize();
            // The style's frame and padding take room from a raised button. A flat one keeps its
            // whole contents rectangle.
            if (!push->isFlat())
                room = push->style()->subElementRect(QStyle::SE_PushButtonContents, &option, push);
        }
        // An ampersand marks the shortcut letter and is not drawn: "&Save" is measured as "Save".
        int need = metrics.horizontalAdvance(QString(text).remove(QLatin1Char('&')));
        // The icon stands beside the title, so its width and a gap of 4 pixels count as needed
        // width.
        if (!button->icon().isNull())
            need += button->iconSize().width() + 4;
        return TextRoom{text, {need, metrics.height()}, room.size(), false};
    }
    if (const auto* field = qobject_cast<const QLineEdit*>(&widget)) {
        // displayText is what the field draws, for example the mask characters of a password
        // field, so the password itself does not reach the description.
        const QString text = field->text().isEmpty() ? field->placeholderText() : field->displayText();
        if (text.isEmpty())
            return std::nullopt;
        // A field scrolls its text; only its height can be too small.
        return TextRoom{text, {0, metrics.height()}, field->contentsRect().size(), false};
    }
    if (const auto* segments = dynamic_cast<const SegmentedControl*>(&widget)) {
        const QStringList& titles = segments->sectionTitles();
        if (titles.isEmpty())
            return std::nullopt;
        // The narrowest segment against the widest title: each title is drawn in its own segment.
        int need = 0;
        QSize room = widget.size();
        // With titles 40 and 60 wide in segments 80 and 50 wide, need becomes 60 and room 50. That
        // reports a shortage even if the wide title sits in the wide segment, so the result errs
        // on the strict side.
        for (int i = 0; i < titles.size(); ++i) {
            need = std::max(need, metrics.horizontalAdvance(titles[i]));
            const QRect segment = segments->segmentRect(i);
            room = QSize(std::min(room.width(), segment.width()), std::min(room.height(), segment.height()));
        }
        return TextRoom{titles.join(QLatin1Char('|')), {need, metrics.height()}, room, false};
    }
    return std::nullopt;
}

// Climbs from the topmost widget at that point. A hit on the widget or on something inside it
// counts as reached; a hit on a sibling lying over it does not. A centre outside the window finds
// nothing and gives false.
bool reachedAtCentre(const QWidget& window, const QWidget& widget, const QRect& inWindow) {
    const QWidget* hit = window.childAt(inWindow.center());
    for (; hit != nullptr; hit = hit->parentWidget()) {
        if (hit == &widget)
            return true;
    }
    return false;
}

// A parent is appended before its descendants, and positions are relative to the window, so the
// array needs no nesting. A widget that is hidden, or lies wholly outside the window, is skipped
// with everything below it.
void describe(const QWidget& window, const QWidget& widget, QJsonArray& views) {
    for (const QObject* child : widget.children()) {
        const auto* sub = qobject_cast<const QWidget*>(child);
        // A child that is a window of its own has no position inside this one.
        if (sub == nullptr || !sub->isVisible() || sub->isWindow())
            continue;
        const QRect inWindow(sub->mapTo(&window, QPoint(0, 0)), sub->size());
        if (!inWindow.intersects(window.rect()))
            continue;
        QJsonObject view{{"class", QString::fromLatin1(sub->metaObject()->className())},
                         {"name", sub->objectName()},
                         {"x", inWindow.x()},
                         {"y", inWindow.y()},
                         {"w", inWindow.width()},
                         {"h", inWindow.height()},
                         {"top", reachedAtCentre(window, *sub, inWindow)},
                         {"video", sub->property("video").toBool()},
                         {"enabled", sub->isEnabled()}};
        if (const auto* segments = dynamic_cast<const SegmentedControl*>(sub)) {
            QJsonArray items;
            for (int i = 0; i < segments->numberOfSegments(); ++i) {
                // Segment rectangles are relative to the control: with the control at (20, 100), a
                // segment at (80, 0) is listed at (100, 100).
                const QRect segment = segments->segmentRect(i).translated(inWindow.topLeft());
                items.append(QJsonObject{{"text", segments->sectionTitles()[i]},
                                         {"x", segment.x()},
                                         {"y", segment.y()},
                                         {"w", segment.width()},
                                         {"h", segment.height()}});
            }
            view.insert("items", items);
        }
        if (const auto* button = dynamic_cast<const Button*>(sub); button != nullptr && !button->imageName().isEmpty())
            view.insert("image", button->imageName());
        if (const auto text = textOf(*sub)) {
            view.insert("text", text->text);
            view.insert("needW", text->need.width());
            view.insert("needH", text->need.height());
            view.insert("roomW", text->room.width());
            view.insert("roomH", text->room.height());
            view.insert("wraps", text->wraps);
        }
        views.append(view);
        describe(window, *sub, views);
    }
}

}  // namespace

// The window itself is not an entry in the list; its size is given at the top level. Only
// animations that descend from it as QObject children are counted.
QJsonObject describeViews(const QWidget& window) {
    QJsonArray views;
    describe(window, window, views);
    // Animations with an end (a fade, a push): a looping one (a spinner) never settles.
    int moving = 0;
    for (const QAbstractAnimation* animation : window.findChildren<QAbstractAnimation*>()) {
        if (animation->state() == QAbstractAnimation::Running && animation->loopCount() != -1)
            ++moving;
    }
    return {{"width", window.width()}, {"height", window.height()}, {"animating", moving}, {"views", views}};
}

}  // namespace platform::ui
