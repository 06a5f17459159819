/*
 * Draws the text field and the text view in their three looks by turning a style number into a Qt
 * style sheet. Both classes work alike: the named methods go through setStyle(), which stores the
 * number and has restyle() rebuild the sheet. A highlight also queues a return to style 0 on the
 * main queue.
 */
#include "QNTRTextField.h"

#include "ColorCategories.h"
#include "platform/MainQueue.h"

#include <QPointer>

#include <chrono>

namespace appwidgets {

namespace {

// Qt draws a line edit's text this far inside its text margins, and a text document's text
// this far inside its frame before the document margin.
constexpr int kLineEditOwnMargin = 2;
constexpr int kFrameWidth = 1;

// The fill and the one-point frame of a style, for a widget class of Qt's.
QString styleSheetFor(const char* widgetClass, long style) {
    // The two-argument arg() fills %1 and %2 together, and the later calls take %3 and %4 in turn,
    // so the order of the calls matters. Style 0 gives "border: 1px solid #545454".
    const TextLook look = textLookForStyle(style);
    return QStringLiteral(
               "%1 { background-color: %2; border: %3px solid %4; border-radius: 0; padding: 0; color: white; }")
        .arg(QLatin1String(widgetClass), look.fill.name(QColor::HexRgb))
        .arg(kFrameWidth)
        .arg(look.frame.name(QColor::HexRgb));
}

template <typename Widget>
void scheduleReturnToNormal(Widget* widget) {
    // The cast is needed because chrono does not turn fractional seconds into whole nanoseconds
    // implicitly; 3.5 s becomes 3,500,000,000 ns.
    platform::MainQueue::main().postAfter(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::duration<double>(QNTRTextField::kHighlightSeconds)),
                                          [guard = QPointer<Widget>(widget)] {
                                              // The widget may be destroyed during the wait, and
                                              // the guard is then null. Highlights at 0 s and 2 s
                                              // queue separate returns, at 3.5 s and 5.5 s.
                                              if (guard != nullptr) {
                                                  guard->setStyle(0);
                                              }
                                          });
}

}  // namespace

TextLook textLookForStyle(long style) {
    switch (style) {
    case 1:
        return {Qt::black, appcore::colorWithHexString("#58c3e5")};
    case 2:
        return {appcore::colorWithHexString("#212121"), appcore::colorWithHexString("#ffc000")};
    default:
        return {appcore::colorWithHexString("#212121"), appcore::colorWithHexString("#545454")};
    }
}

// ---- QNTRTextField --------------------------------------------------------------------------

QNTRTextField::QNTRTextField(QWidget* parent) : TextField(parent) {
    // The inset counts from the widget's edge, so the frame and Qt's own margin come off it: 15 -
    // 1 - 2 = 12.
    const int side = kSideInset - kFrameWidth - kLineEditOwnMargin;
    setTextMargins(side, 0, side, 0);
    QPalette p = palette();
    p.setColor(QPalette::PlaceholderText, QColor(0x55, 0x55, 0x55));  // dark grey
    setPalette(p);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    restyle();
}

void QNTRTextField::setStyle(long style) {
    // Stored unchecked: 7 draws as normal, yet style() still reports 7.
    style_ = style;
    restyle();
}

void QNTRTextField::normalTextField() { setStyle(0); }

void QNTRTextField::focusTextField() { setStyle(1); }

void QNTRTextField::hightlightTextField() {
    setStyle(2);
    scheduleReturnToNormal(this);
}

void QNTRTextField::restyle() {
    // A type selector also matches subclasses, so naming the Qt class is enough to reach this one.
    setStyleSheet(styleSheetFor("QLineEdit", style_));
    update();
}

// ---- QNTRTextView ---------------------------------------------------------------------------

QNTRTextView::QNTRTextView(QWidget* parent) : TextView(parent) {
    // The document margin starts inside the frame: 10 - 1 = 9.
    document()->setDocumentMargin(kInset - kFrameWidth);
    restyle();
}

void QNTRTextView::setStyle(long style) {
    style_ = style;
    restyle();
}

void QNTRTextView::normalTextView() { setStyle(0); }

void QNTRTextView::focusTextView() { setStyle(1); }

void QNTRTextView::hightlightTextView() {
    setStyle(2);
    scheduleReturnToNormal(this);
}

void QNTRTextView::restyle() {
    setStyleSheet(styleSheetFor("QTextEdit", style_));
    update();
}

}  // namespace appwidgets
