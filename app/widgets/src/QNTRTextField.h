// The application's single-line field and multi-line view: they draw their own fill and a
// one-point frame in one of three looks, chosen by `style`:
//   0 normal (fill #212121, frame #545454), 1 focus (black, #58c3e5), 2 highlight (#212121,
//   #ffc000); any other value draws as normal.
// The highlight returns to normal by itself 3.5 s later, whatever the style is by then; each
// highlight schedules its own return. The field's text and placeholder stand 15 points in from
// each side, the view's text 10 points in from each edge.
//
// Main thread only.
#pragma once

#include "platform/ui/TextInput.h"

#include <QColor>

namespace appwidgets {

struct TextLook {
    QColor fill;
    QColor frame;
};
// The look of a style value.
TextLook textLookForStyle(long style);

class QNTRTextField : public platform::ui::TextField {
public:
    explicit QNTRTextField(QWidget* parent = nullptr);
    void normalTextField();
    void focusTextField();
    void hightlightTextField();
    long style() const { return style_; }
    void setStyle(long style);

    static constexpr int kSideInset = 15;
    static constexpr double kHighlightSeconds = 3.5;

private:
    void restyle();
    long style_ = 0;
};

class QNTRTextView : public platform::ui::TextView {
public:
    explicit QNTRTextView(QWidget* parent = nullptr);
    void normalTextView();
    void focusTextView();
    void hightlightTextView();
    long style() const { return style_; }
    void setStyle(long style);

    static constexpr int kInset = 10;

private:
    void restyle();
    long style_ = 0;
};

}  // namespace appwidgets
