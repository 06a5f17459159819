// Whole screens grabbed to PNG files (appwidgets_tests-screenshots/ in the build tree) and read
// back: the overlays darken what lies beneath, frames have their colours, pictures show.
#include "OptionPickerViewController.h"
#include "QNTRAlertView.h"
#include "QNTRModalProgressView.h"
#include "QNTRTextField.h"
#include "WalkthroughViewController.h"

#include "WidgetTestSupport.h"
#include "WindowOverlay.h"
#include "platform/ui/Images.h"
#include "platform/ui/Nib.h"
#include "platform/ui/Popover.h"
#include "platform/ui/Theme.h"

namespace {

using namespace appwidgets;
using namespace platform::ui;
using widgettest::kBeneath;
using widgettest::WidgetTest;

// Helpers that read the grabbed pictures. Widget positions are used directly as pixel positions,
// which holds as long as a screenshot has one pixel per point.
class ScreenshotTest : public WidgetTest {
protected:
    // Points away from the overlay's own pictures and texts.
    static std::vector<QPoint> corners(const QImage& picture) {
        // Columns run from 0 to width - 1, so width - 9 is as far from the right edge as 8 is from
        // the left: in a picture 320 wide, 8 and 311. Rows work the same way.
        return {
            {8, 8}, {picture.width() - 9, 8}, {8, picture.height() - 9}, {picture.width() - 9, picture.height() - 9}};
    }
    static void expectDarkened(const QImage& before, const QImage& after) {
        for (QPoint p : corners(after)) {
            SCOPED_TRACE(testing::Message() << p.x() << "," << p.y());
            // The picture taken before must show the plain colour here; otherwise the comparison
            // after it would prove nothing about the overlay.
            EXPECT_EQ(before.pixel(p), kBeneath.rgb());
            EXPECT_LT(brightness(after.pixel(p)), brightness(before.pixel(p)) / 2);
            // Darkened, not painted over: the colour beneath still leans the same way.
            EXPECT_GT(qRed(after.pixel(p)), qBlue(after.pixel(p)));
        }
    }
    // Looks for one pixel of exactly this colour. Smoothed edges do not match, so the colour must
    // come from a solid part of the drawing.
    static bool contains(const QImage& picture, QRect area, QRgb colour) {
        // A QRect's right and bottom belong to the area, hence <=. Positions outside the picture
        // are skipped, so the area may reach over its edge.
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                if (picture.valid(x, y) && picture.pixel(x, y) == colour) {
                    return true;
                }
            }
        }
        return false;
    }
};

// Takes the screen before and after the alert, so that the darkening is measured against the same
// pixels. The button colour is then read 3 pixels in from each button's corner, away from the
// title in its middle.
TEST_F(ScreenshotTest, AlertWithATitleAndTwoButtonsOverADarkenedScreen) {
    auto screen = makeScreen();
    QWidget& window = *screen->view()->window();
    const QImage before = screenshot(window, "alert-before");
    QPointer<QNTRAlertView> alert = QNTRAlertView::viewWithTitle(
        localized("failed_to_send"), images::imageNamed("icon_warning.png"), localized("check_your_network_settings"),
        nullptr, {localized("try_again"), localized("CANCEL")});
    alert->show();
    advance(QNTRAlertView::kFadeSeconds);
    const QImage after = screenshot(window, "alert-title-two-buttons");
    expectDarkened(before, after);
    for (Button* b : {alert->firstButton, alert->secondButton}) {
        const QRect frame(b->mapTo(&window, QPoint(0, 0)), b->size());
        EXPECT_EQ(after.pixel(frame.left() + 3, frame.top() + 3), qRgb(0x0d, 0xad, 0xb7));
    }
    EXPECT_TRUE(alert->thirdButton->isHidden());
    // The icon's position is relative to its parent, so it is mapped to the window before it is
    // looked up in the window's picture.
    const QRect icon(alert->sideTitleIcon->mapTo(&window, QPoint(0, 0)), alert->sideTitleIcon->size());
    EXPECT_TRUE(contains(after, icon, qRgb(0xff, 0xc0, 0x00)));  // the warning picture
}

// The last check also shows that the fade-out gives the screen its own colour back, and the shared
// overlay is not left up for the next test.
TEST_F(ScreenshotTest, ProgressOverlayDarkensAndShowsItsPicture) {
    auto screen = makeScreen();
    QWidget& window = *screen->view()->window();
    const QImage before = screenshot(window, "progress-before");
    QNTRModalProgressView::setImage(images::imageNamed("icon_successful.png"));
    QNTRModalProgressView::setMessage(QStringLiteral("Camera added"));
    QNTRModalProgressView::show();
    advance(QNTRModalProgressView::kFadeSeconds);
    const QImage after = screenshot(window, "progress-overlay");
    expectDarkened(before, after);
    ImageView* image = QNTRModalProgressView::sharedView()->imageView;
    const QRect frame(image->mapTo(&window, QPoint(0, 0)), image->size());
    EXPECT_TRUE(contains(after, frame, qRgb(0x0d, 0xad, 0xb7)));
    QNTRModalProgressView::dismiss();
    advance(QNTRModalProgressView::kFadeSeconds);
    EXPECT_EQ(screenshot(window, "progress-after").pixel(8, 8), kBeneath.rgb());
}

// Checks on screen what the style numbers promise: the amber frame goes back to grey 3.5 seconds
// after the highlight, and focus gained after one second does not delay it.
TEST_F(ScreenshotTest, HighlightedFieldFrameTurnsGreyThreeAndAHalfSecondsLaterEvenWithFocus) {
    for (bool focused : {false, true}) {
        SCOPED_TRACE(focused ? "focused meanwhile" : "left alone");
        auto screen = makeScreen();
        // Declared after the screen and so destroyed before it. This takes the field out of its
        // parent, which would otherwise delete an object on the stack.
        QNTRTextField field(screen->view());
        field.setGeometry(20, 100, 280, 44);
        field.setText(QStringLiteral("not an address"));
        field.show();
        field.hightlightTextField();
        const QImage lit = screenshot(*screen->view()->window(), focused ? "field-highlight-focus" : "field-highlight");
        // The field covers x from 20 to 299 and y from 100 to 143. So (20, 122) is the middle of
        // the left edge, (160, 143) the middle of the bottom edge, and (24, 104) lies 4 pixels
        // inside the corner, on the fill.
        EXPECT_EQ(lit.pixel(20, 122), qRgb(0xff, 0xc0, 0x00));
        EXPECT_EQ(lit.pixel(160, 143), qRgb(0xff, 0xc0, 0x00));
        EXPECT_EQ(lit.pixel(24, 104), qRgb(0x21, 0x21, 0x21));
        advance(1.0);
        if (focused) {
            field.focusTextField();
        }
        advance(2.5);
        const QImage normal = screenshot(*screen->view()->window(), focused ? "field-normal-focus" : "field-normal");
        EXPECT_EQ(normal.pixel(20, 122), qRgb(0x54, 0x54, 0x54));
        // The fill matters here too: a field still in the focused style would be black inside.
        EXPECT_EQ(normal.pixel(24, 104), qRgb(0x21, 0x21, 0x21));
    }
}

// Presents the tour over an empty screen and looks at it as the user first sees it: white at both
// sides of the scroll view, the first picture between them.
TEST_F(ScreenshotTest, WalkthroughFirstPageInItsWhiteFrame) {
    Window& window = makeWindow();
    auto presenter = std::make_shared<ViewController>();
    window.setRootViewController(presenter);
    auto tour = std::make_shared<WalkthroughViewController>(QStringLiteral("WalkthroughViewController"));
    tour->setSkipButtonTitle(localized("get_started"));
    presenter->presentViewController(tour, true);
    advance(0.3);
    const QImage shot = screenshot(window, "walkthrough-first-page");
    const QRect scroll(tour->scrollView->mapTo(&window, QPoint(0, 0)), tour->scrollView->size());
    EXPECT_EQ(shot.pixel(scroll.left() + 2, scroll.center().y()), qRgb(255, 255, 255));
    EXPECT_EQ(shot.pixel(scroll.right() - 2, scroll.center().y()), qRgb(255, 255, 255));
    // The first page's picture, scaled into its image view.
    ImageView* image = dynamic_cast<WalkthroughView*>(viewWithTag(*tour->scrollView->contentView(), 1))->imageView;
    const QRect frame(image->mapTo(&window, QPoint(0, 0)), image->size());
    // Searches the upper half only, 20 pixels in from the left, top and right: in a view 400 high,
    // rows 20 to 199. The colour must therefore come from the picture's upper part and not from
    // its edges.
    EXPECT_TRUE(contains(shot, frame.adjusted(20, 20, -20, -frame.height() / 2), qRgb(0x0d, 0xad, 0xb7)));
    // The page control counts from 0 while the page views' tags start at 1, so page 0 here is the
    // view with tag 1 above.
    EXPECT_EQ(tour->pageControl->currentPage(), 0);
}

// Shows the picker on a pad-sized screen, with the popover opening below its anchor, and reads the
// arrow, the sheet and the untouched background from a single picture.
TEST_F(ScreenshotTest, OptionPickerInItsPopover) {
    Theme::apply(Theme::standard());
    auto screen = makeScreen({768, 1024});
    QWidget& window = *screen->view()->window();
    // Only the part before the plus sign is shown to the user: "Garage+77" must appear as
    // "Garage", as checked below.
    auto picker = std::make_shared<OptionPickerViewController>(
        QStringLiteral("OptionPickerViewController"), QStringList{"Front door+1234", "Garage+77", "Lobby"}, nullptr);
    PopoverController popover(picker);
    popover.setContentSize({320, 216});
    const QRect anchor(200, 300, 200, 40);
    popover.presentFromRect(anchor, *screen->view(), ArrowDirection::Up, false);
    picker->selectRow(1);
    const QImage shot = screenshot(window, "option-picker-popover");
    const QRect bubble(popover.bubble()->mapTo(&window, QPoint(0, 0)), popover.bubble()->size());
    // The arrow, in the popover colour, points at the anchor's centre.
    EXPECT_EQ(shot.pixel(anchor.center().x(), bubble.top() + PopoverController::kArrowSize - 2),
              qRgb(0x47, 0x47, 0x47));
    // The sheet: white toolbar and picker, the chosen row marked.
    EXPECT_EQ(shot.pixel(bubble.left() + 4, bubble.top() + PopoverController::kArrowSize + 4), qRgb(255, 255, 255));
    EXPECT_EQ(picker->picker->selectedRowInComponent(0), 1);
    EXPECT_EQ(picker->picker->item(1)->text(), QStringLiteral("Garage"));
    // Outside the popover the screen is as it was.
    EXPECT_EQ(shot.pixel(8, 8), kBeneath.rgb());
    // The theme's style sheet applies to the whole application, so it is cleared again; tests that
    // run later would otherwise be drawn with it.
    qApp->setStyleSheet({});
}

}  // namespace
