/*
 * Tests the modal progress overlay and the styled text field and text view. The overlay is one
 * shared instance worked through static calls, so its message and pictures outlast a test; each
 * test that shows it ends by dismissing it and letting the fade run out. The text widgets are
 * judged mostly by what they draw: a test takes a screenshot and reads single pixels for the
 * frame, the fill and the text. Timed changes are reached by moving the test clock with advance().
 */
#include "QNTRModalProgressView.h"
#include "QNTRTextField.h"

#include "WidgetTestSupport.h"
#include "WindowOverlay.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/Images.h"

namespace {

using namespace appwidgets;
using namespace platform::ui;
using widgettest::WidgetTest;

class ProgressAndTextTest : public WidgetTest {
protected:
    static int progressOverlays(QWidget& base) {
        int n = 0;
        for (QObject* child : base.children()) {
            n += dynamic_cast<QNTRModalProgressView*>(child) != nullptr ? 1 : 0;
        }
        return n;
    }
    static std::vector<QImage> addingFrames() {
        return {images::imageNamed("animation_add_1.png"), images::imageNamed("animation_add_2.png"),
                images::imageNamed("animation_add_3.png")};
    }
    // The first column from the left, inside the frame, where a bright pixel is drawn.
    static int firstBrightColumn(const QImage& picture) {
        // Goes column by column, so the first hit is the leftmost one. The outermost pixels are
        // left out because a bright frame would otherwise be taken for text.
        for (int x = 1; x < picture.width() - 1; ++x) {
            for (int y = 1; y < picture.height() - 1; ++y) {
                if (brightness(picture.pixel(x, y)) > 3 * 150) {
                    return x;
                }
            }
        }
        // No bright pixel found; the callers' lower bounds then fail, so a field that draws no
        // text cannot pass.
        return -1;
    }
};

// Covers the overlay's whole course: a dismissal with nothing shown, a double show, the fade, the
// change from animation to a still picture, and removal.
TEST_F(ProgressAndTextTest, ProgressOverlayShowsOnceFadesAndDismissesFromTheBaseView) {
    auto screen = makeScreen();
    QWidget* base = baseWindowView();
    QNTRModalProgressView::dismiss();  // without a show: fades, removes nothing
    advance(0.3);
    EXPECT_EQ(QNTRModalProgressView::sharedView()->parentWidget(), nullptr);

    QNTRModalProgressView::setAnimationImages(addingFrames());
    QNTRModalProgressView::setMessage(QStringLiteral("Adding the camera"));
    QNTRModalProgressView::show();
    QNTRModalProgressView::show();
    EXPECT_EQ(progressOverlays(*base), 1);
    QNTRModalProgressView* view = QNTRModalProgressView::sharedView();
    EXPECT_EQ(view->geometry(), base->rect());
    EXPECT_EQ(view->messageLabel->text(), QStringLiteral("Adding the camera"));
    advance(0.3);
    EXPECT_DOUBLE_EQ(alpha(*view), 1.0);
    EXPECT_TRUE(view->imageView->isAnimating());

    // A touch never reaches the screen beneath.
    int touches = 0;
    // Listens on the view under the overlay, where a touch would arrive if the overlay let it
    // through.
    TapGestureRecognizer beneath(*base, [&] { ++touches; });
    click(*view);
    EXPECT_EQ(touches, 0);

    QNTRModalProgressView::setImage(images::imageNamed("icon_successful.png"));
    // A still picture must stop the running animation, or the next frame would replace it.
    EXPECT_FALSE(view->imageView->isAnimating());
    EXPECT_EQ(view->imageView->currentImage(), images::imageNamed("icon_successful.png"));
    QNTRModalProgressView::dismiss();
    advance(0.3);
    EXPECT_EQ(progressOverlays(*base), 0);
    EXPECT_EQ(QNTRModalProgressView::sharedView(), view);                        // one instance for the process
    EXPECT_EQ(view->messageLabel->text(), QStringLiteral("Adding the camera"));  // kept until changed
}

// Observers tell overlays apart by the sender, so it must be the shared view itself, and one click
// must give exactly one notification.
TEST_F(ProgressAndTextTest, TouchOnTheOverlayIsAnnouncedWithTheOverlayAsSender) {
    auto screen = makeScreen();
    QNTRModalProgressView::show();
    advance(0.3);
    QNTRModalProgressView* view = QNTRModalProgressView::sharedView();
    std::vector<const void*> senders;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        std::string(QNTRModalProgressView::kDidReceiveTouchNotification), nullptr, nullptr,
        [&](const platform::Notification& n) { senders.push_back(n.sender); });
    click(*view);
    // The observer refers to the local list, so it has to be removed before the test returns and
    // the list is gone.
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(senders, std::vector<const void*>{view});
    QNTRModalProgressView::dismiss();
    advance(0.3);
}

// The end of the first fade-out would normally remove the overlay. Showing it again must cancel
// that removal; the half second waited is longer than the 0.3 second fade, so a leftover removal
// would have happened by then.
TEST_F(ProgressAndTextTest, ShowRightAfterADismissalStaysShown) {
    auto screen = makeScreen();
    QWidget* base = baseWindowView();
    QNTRModalProgressView::show();
    advance(0.3);
    // A screen that closes one wait and opens the next at once keeps its overlay.
    QNTRModalProgressView::dismiss();
    QNTRModalProgressView::show();
    advance(0.5);
    EXPECT_EQ(progressOverlays(*base), 1);
    EXPECT_DOUBLE_EQ(alpha(*QNTRModalProgressView::sharedView()), 1.0);
    QNTRModalProgressView::dismiss();
    advance(0.3);
    EXPECT_EQ(progressOverlays(*base), 0);
}

TEST_F(ProgressAndTextTest, ProgressAnimationCyclesThroughItsFramesOnceASecond) {
    makeScreen();
    const auto frames = addingFrames();
    QNTRModalProgressView::setAnimationImages(frames);
    ImageView* image = QNTRModalProgressView::sharedView()->imageView;
    const double at[] = {0.1, 0.45, 0.8, 1.1};
    const int expected[] = {0, 1, 2, 0};
    double now = 0;
    for (int i = 0; i < 4; ++i) {
        // advance() takes a step and not a point in time, so the second round moves by 0.45 - 0.1
        // = 0.35.
        advance(at[i] - now);
        now = at[i];
        EXPECT_EQ(image->currentImage(), frames[static_cast<std::size_t>(expected[i])]) << "at " << at[i];
    }
}

// Styles 0, 1 and 2 have their own colours; 5 and -1 stand for values outside that range and must
// look like 0.
TEST_F(ProgressAndTextTest, StylesDrawTheirFillAndFrameAndOthersDrawAsNormal) {
    struct Case {
        long style;
        QRgb fill, frame;
    };
    const Case cases[] = {
        {0, qRgb(0x21, 0x21, 0x21), qRgb(0x54, 0x54, 0x54)},  {1, qRgb(0, 0, 0), qRgb(0x58, 0xc3, 0xe5)},
        {2, qRgb(0x21, 0x21, 0x21), qRgb(0xff, 0xc0, 0x00)},  {5, qRgb(0x21, 0x21, 0x21), qRgb(0x54, 0x54, 0x54)},
        {-1, qRgb(0x21, 0x21, 0x21), qRgb(0x54, 0x54, 0x54)},
    };
    Window& window = makeWindow();
    QNTRTextField field(&window);
    QNTRTextView view(&window);
    field.setGeometry(10, 10, 200, 40);
    view.setGeometry(10, 60, 200, 100);
    field.show();
    view.show();
    EXPECT_EQ(field.style(), 0);
    EXPECT_EQ(view.style(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        field.setStyle(c.style);
        view.setStyle(c.style);
        for (QWidget* w : {static_cast<QWidget*>(&field), static_cast<QWidget*>(&view)}) {
            const QImage picture = screenshot(*w, "style");
            // Three points on the left, right and top edges must have the frame colour, and a
            // point 3 pixels inside the corner the fill, so the frame must be thin.
            EXPECT_EQ(picture.pixel(0, picture.height() / 2), c.frame);
            EXPECT_EQ(picture.pixel(picture.width() - 1, 3), c.frame);
            EXPECT_EQ(picture.pixel(picture.width() / 2, 0), c.frame);
            EXPECT_EQ(picture.pixel(3, 3), c.fill);
        }
    }
}

// The return to style 0 is timed from the highlight alone. Focus at 1.0 second changes the field
// to style 1, which still holds at 3.49 seconds, but at 3.5 the return sets it to 0 all the same.
TEST_F(ProgressAndTextTest, HighlightReturnsToNormalAfterThreeAndAHalfSecondsWhateverHappenedMeanwhile) {
    Window& window = makeWindow();
    QNTRTextField field(&window);
    QNTRTextView view(&window);
    field.hightlightTextField();
    view.hightlightTextView();
    EXPECT_EQ(field.style(), 2);
    advance(1.0);
    field.focusTextField();  // gained focus meanwhile
    advance(2.49);
    EXPECT_EQ(field.style(), 1);
    EXPECT_EQ(view.style(), 2);
    advance(0.01);
    EXPECT_EQ(field.style(), 0);
    EXPECT_EQ(view.style(), 0);

    // Each highlight schedules its own return.
    field.hightlightTextField();
    advance(2.0);
    field.hightlightTextField();
    // Now 3.5 seconds after the first highlight but only 1.5 after the second: the first one's
    // return has already ended the second highlight early.
    advance(1.5);
    EXPECT_EQ(field.style(), 0);

    // A field gone before its return is left alone.
    auto* gone = new QNTRTextField(&window);
    gone->hightlightTextField();
    delete gone;
    // Longer than 3.5 seconds, so the deleted field's return falls due within this step.
    advance(4.0);
}

TEST_F(ProgressAndTextTest, TextStandsFifteenPointsInInAFieldAndTenInAView) {
    Window& window = makeWindow();
    QNTRTextField field(&window);
    field.setGeometry(0, 0, 200, 40);
    field.setText(QStringLiteral("WWW"));
    QNTRTextView view(&window);
    view.setGeometry(0, 50, 200, 100);
    view.setPlainText(QStringLiteral("WWW"));
    field.show();
    view.show();
    const int fieldStart = firstBrightColumn(screenshot(field, "field-text"));
    EXPECT_GE(fieldStart, QNTRTextField::kSideInset);
    EXPECT_LE(fieldStart, QNTRTextField::kSideInset + 2);  // the glyph's own side bearing
    const int viewStart = firstBrightColumn(screenshot(view, "view-text"));
    EXPECT_GE(viewStart, QNTRTextView::kInset);
    EXPECT_LE(viewStart, QNTRTextView::kInset + 2);

    // The placeholder: dark grey, centred vertically.
    field.clear();
    field.setPlaceholderText(QStringLiteral("WWW"));
    const QImage placeholder = screenshot(field, "field-placeholder");
    int top = -1;
    int bottom = -1;
    for (int y = 1; y < placeholder.height() - 1; ++y) {
        for (int x = 1; x < placeholder.width() - 1; ++x) {
            // Any pixel that differs from the fill counts, since the dark placeholder would not
            // pass the brightness test used above. The first such row becomes the top and the last
            // one the bottom; one hit per row is enough.
            if (placeholder.pixel(x, y) != qRgb(0x21, 0x21, 0x21)) {
                top = top < 0 ? y : top;
                bottom = y;
                break;
            }
        }
    }
    ASSERT_GE(top, 0);
    // In a field 40 high, text on rows 14 to 25 has its middle at 19.5, well within 3 of 20.
    EXPECT_NEAR((top + bottom) / 2.0, placeholder.height() / 2.0, 3.0);
}

}  // namespace
