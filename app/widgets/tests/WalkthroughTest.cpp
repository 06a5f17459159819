/*
 * Presents the walkthrough in windows of several sizes and checks how it pages, how it ends and
 * what it draws. present() builds the window, the presenter and the tour; the tests then drag,
 * scroll, click or turn the window, let time pass, and read the page control, the scroll view and
 * the pages. The tour only reports a skip: closing it is up to the delegate, so Presenter
 * dismisses it and Silent leaves it open. Pages are looked up by tags that start at 1, while the
 * page control and scrollToPage() count from 0.
 */
#include "WalkthroughViewController.h"

#include "WidgetTestSupport.h"
#include "platform/ui/Images.h"
#include "platform/ui/Nib.h"

#include <QSet>

#include <algorithm>
#include <cmath>

namespace {

using namespace appwidgets;
using namespace platform::ui;
using widgettest::WidgetTest;

// Hears the end of the tour and, like the presenters do, dismisses it.
class Presenter : public ViewController, public WalkthroughViewControllerDelegate {
public:
    // Reports and finished dismissals are counted apart, because one drag can report several skips
    // while the tour closes once.
    int skips = 0;
    int dismissed = 0;
    void walkthroughDidSkip() override {
        ++skips;
        // Runs for each report, even when a dismissal is already under way. The completion
        // captures this object, so the presenter has to live until the animation ends.
        dismissViewController(true, [this] { ++dismissed; });
    }
};

// Overrides nothing, so a skip ends in the base class's default and the tour stays open.
class Silent : public WalkthroughViewControllerDelegate {};

class WalkthroughTest : public WidgetTest {
protected:
    // Pass the same object as delegate and presenter when the delegate is to dismiss the tour;
    // without a presenter a plain controller is used. The delegate is a raw pointer that the
    // caller keeps alive. Presenting is not animated and settle() follows, so geometry can be read
    // as soon as this returns.
    std::shared_ptr<WalkthroughViewController> present(QSize windowSize, WalkthroughViewControllerDelegate* delegate,
                                                       std::shared_ptr<ViewController> presenter = nullptr) {
        Window& window = makeWindow(windowSize);
        if (presenter == nullptr) {
            presenter = std::make_shared<ViewController>();
        }
        window.setRootViewController(presenter);
        auto tour =
            std::make_shared<WalkthroughViewController>(nib::nameForIdiom(QStringLiteral("WalkthroughViewController")));
        tour->setDelegate(delegate);
        tour->setSkipButtonTitle(appwidgets::localized(QStringLiteral("get_started")));
        presenter->presentViewController(tour, false);
        settle();
        return tour;
    }

    static WalkthroughView* page(WalkthroughViewController& tour, int n) {
        // Gives nullptr when no view has the tag, or when the one found is not a WalkthroughView.
        return dynamic_cast<WalkthroughView*>(viewWithTag(*tour.scrollView->contentView(), n));
    }

    // Drags from the last page `past` points further to the left.
    void dragPastTheEnd(WalkthroughViewController& tour, int past) {
        // Jumps without animation, so the drag starts from a page at rest.
        tour.scrollToPage(tour.pageControl->numberOfPages() - 1, false);
        const int y = tour.scrollView->height() / 2;
        // Starts close to the right edge to leave room for the drag: at a width of 320, a drag of
        // 120 runs from 315 to 195.
        const int x = tour.scrollView->width() - 5;
        drag(*tour.scrollView, {x, y}, {x - past, y}, 4);
    }
};

}  // namespace

namespace {

TEST_F(WalkthroughTest, LoadsOnePagePerDotWithItsUprightPictureSideBySide) {
    Silent silent;
    auto tour = present({320, 568}, &silent);
    ASSERT_NE(tour->scrollView, nullptr);
    const int pages = tour->pageControl->numberOfPages();
    ASSERT_EQ(pages, 3);
    const int width = tour->scrollView->width();
    EXPECT_EQ(tour->scrollView->contentSize(), QSizeF(width * 3.0, tour->scrollView->height()));
    for (int n = 1; n <= pages; ++n) {
        SCOPED_TRACE(n);
        WalkthroughView* p = page(*tour, n);
        ASSERT_NE(p, nullptr);
        // With a width of 320 the pages start at 0, 320 and 640.
        EXPECT_EQ(p->x(), (n - 1) * width);
        EXPECT_EQ(p->y(), 0);
        EXPECT_EQ(p->imageView->image(), images::imageNamed(QStringLiteral("walkthrough%1.png").arg(n)));
        EXPECT_EQ(p->imageView->size(), QSize(287, 330));
    }
    EXPECT_EQ(tour->skipButton->text(), QStringLiteral("Get started"));
}

TEST_F(WalkthroughTest, ADragFiftyPointsPastTheLastPageKeepsTheTourAndFiftyOneEndsIt) {
    struct Case {
        int past;
        bool ends;
    };
    // The limit is strict: exactly 50 points is still an ordinary overscroll, and 51 is the first
    // that ends the tour.
    for (const Case c : {Case{50, false}, Case{51, true}}) {
        SCOPED_TRACE(c.past);
        auto presenter = std::make_shared<Presenter>();
        auto tour = present({320, 568}, presenter.get(), presenter);
        dragPastTheEnd(*tour, c.past);
        // Only whether a skip came is compared, since a single drag may report more than one.
        EXPECT_EQ(presenter->skips > 0, c.ends);
        // Gives the animated dismissal time to finish. Until then the completion has not run and
        // the count would still be 0.
        advance(1.0);
        EXPECT_EQ(presenter->dismissed, c.ends ? 1 : 0);
        EXPECT_EQ(presenter->presentedViewController(), c.ends ? nullptr : tour.get());
    }
}

TEST_F(WalkthroughTest, ManySkipsInOneDragDismissTheTourOnce) {
    auto presenter = std::make_shared<Presenter>();
    auto tour = present({320, 568}, presenter.get(), presenter);
    dragPastTheEnd(*tour, 120);  // four moves, three of them past the limit
    // The moves reach 30, 60, 90 and 120 points, and the last three exceed 50. Asking for at least
    // two is enough to prove that repeated reports happened.
    EXPECT_GE(presenter->skips, 2);
    advance(1.0);
    EXPECT_EQ(presenter->dismissed, 1);
    EXPECT_EQ(presenter->presentedViewController(), nullptr);
    // Both ends of the link are checked, the presenter's and the tour's.
    EXPECT_EQ(tour->presentingViewController(), nullptr);
}

TEST_F(WalkthroughTest, SkipButtonEndsTheTourOnlyForADelegateThatListens) {
    auto presenter = std::make_shared<Presenter>();
    auto tour = present({320, 568}, presenter.get(), presenter);
    click(*tour->skipButton);
    advance(1.0);
    EXPECT_EQ(presenter->skips, 1);
    EXPECT_EQ(presenter->presentedViewController(), nullptr);

    Silent silent;
    auto open = present({320, 568}, &silent);
    click(*open->skipButton);
    advance(1.0);
    EXPECT_NE(open->presentingViewController(), nullptr);  // still shown
}

TEST_F(WalkthroughTest, TurningToLandscapeOnPageTwoShowsItsLandscapePictureAndKeepsThePage) {
    Silent silent;
    auto tour = present({320, 568}, &silent);
    tour->scrollToPage(1, true);
    // The scroll is animated, so the page control is read only after it has had time to arrive.
    advance(0.3);
    ASSERT_EQ(tour->pageControl->currentPage(), 1);
    tour->view()->window()->resize(568, 320);
    settle();
    const int width = tour->scrollView->width();
    EXPECT_EQ(tour->pageControl->currentPage(), 1);
    // The offset has to follow the new width. In a scroll view as wide as the window, the old
    // offset of 320 over a width of 568 would count as page 0.
    EXPECT_EQ(tour->scrollView->contentOffset().x(), width);
    WalkthroughView* second = page(*tour, 2);
    EXPECT_EQ(second->imageView->image(), images::imageNamed(QStringLiteral("walkthrough2_l.png")));
    EXPECT_EQ(second->imageView->size(), QSize(450, 169));
    EXPECT_EQ(second->x(), width);
}

TEST_F(WalkthroughTest, OrientationsOtherThanLandscapeUseTheUprightPicturesBothIdioms) {
    struct Case {
        const char* name;
        QSize window;
        Orientation orientation;
        QSize picture;
        const char* suffix;
    };
    // The orientation, not the window's shape, chooses the picture: a wide window with an unknown
    // orientation stays upright, and a tall one marked LandscapeLeft gets "_l". The window's size
    // separates phone from pad. The pad sizes are half the drawn pixels, such as 364 x 418 from
    // 728 x 836.
    const Case cases[] = {
        {"phone, unknown", {568, 320}, Orientation::Unknown, {287, 330}, ""},
        {"phone, upside down", {320, 568}, Orientation::PortraitUpsideDown, {287, 330}, ""},
        {"phone, landscape left", {320, 568}, Orientation::LandscapeLeft, {450, 169}, "_l"},
        {"pad, unknown", {1024, 768}, Orientation::Unknown, {364, 418}, ""},
        {"pad, landscape", {1024, 768}, Orientation::LandscapeRight, {570, 214}, "_l"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Silent silent;
        auto tour = present(c.window, &silent);
        // Set after present(), on the window it made key. The layout pass that follows makes the
        // tour choose its pictures again.
        application::keyWindow()->setOrientation(c.orientation);
        tour->layoutIfNeeded();
        WalkthroughView* first = page(*tour, 1);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->imageView->size(), c.picture);
        EXPECT_EQ(first->imageView->image(), images::imageNamed(QStringLiteral("walkthrough1%1.png").arg(c.suffix)));
    }
}

TEST_F(WalkthroughTest, PageNumberIsTheWholePartOfTheOffsetOverTheWidthAndNeverNegative) {
    Silent silent;
    auto tour = present({320, 568}, &silent);
    const double width = tour->scrollView->width();
    struct Case {
        double offset;
        int page;
    };
    // One point short of a full width is still page 0, and 2.5 widths is page 2. Rounding -30 down
    // would give -1, so this case guards the lower bound.
    for (const Case c : {Case{0, 0}, Case{-30, 0}, Case{width - 1, 0}, Case{width, 1}, Case{2.5 * width, 2}}) {
        SCOPED_TRACE(c.offset);
        tour->scrollView->setContentOffset({c.offset, 0});
        EXPECT_EQ(tour->horizontalPageNumber(tour->scrollView), c.page);
    }
    // A page ends where a drag lets go.
    tour->scrollView->setContentOffset({0, 0});
    // Moves 200 points to the left, more than half of a page in this window 320 wide, so letting
    // go carries on to the next page.
    drag(*tour->scrollView, {300, 100}, {100, 100});
    advance(0.3);
    EXPECT_EQ(tour->pageControl->currentPage(), 1);
}

// What a person sees on each page, in the window sizes the program runs in: a title and a text in
// words (never a key), wholly on the plain band the picture leaves for them and inside the part
// of the page on view, with room for every line, drawn light on the dark band; and above the
// band a drawing in many colours, not a flat panel.
TEST_F(WalkthroughTest, EveryPageShowsItsWordsOnItsBandBesideADrawingInEachWindow) {
    // Relative luminance, from 0 for black to 1 for white, as the WCAG contrast ratio uses it.
    // Channels are made linear before they are weighted.
    const auto luminance = [](QRgb c) {
        const auto channel = [](int v) {
            const double x = v / 255.0;
            return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
    };
    struct Case {
        const char* name;
        QSize window;
    };
    const Case cases[] = {{"phone", {320, 568}},
                          {"phone-landscape", {568, 320}},
                          {"tall-phone", {480, 854}},
                          {"desktop", {1280, 800}},
                          {"pad-upright", {768, 1024}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Silent silent;
        auto tour = present(c.window, &silent);
        QWidget& window = *tour->view()->window();
        // In window coordinates, like the other rectangles below, because the screenshot is of the
        // whole window.
        const QRect onView(tour->scrollView->mapTo(&window, QPoint(0, 0)), tour->scrollView->size());
        // Lives for one window: it catches words repeated on a later page, yet lets the next
        // window show the same words again.
        QSet<QString> texts;
        for (int n = 1; n <= tour->pageControl->numberOfPages(); ++n) {
            SCOPED_TRACE(n);
            tour->scrollToPage(n - 1, false);
            WalkthroughView* p = page(*tour, n);
            ASSERT_NE(p, nullptr);
            ASSERT_NE(p->titleLabel, nullptr);
            ASSERT_NE(p->textLabel, nullptr);
            const QImage shot = screenshot(window, std::string("walkthrough-") + c.name + "-" + std::to_string(n));
            const QRect picture(p->imageView->mapTo(&window, QPoint(0, 0)), p->imageView->size());
            // Stops the test here because pixels inside this rectangle are read further down, and
            // they have to lie within the screenshot.
            ASSERT_TRUE(onView.contains(picture)) << "the picture runs off the page on view";
            for (QLabel* words : {p->titleLabel, p->textLabel}) {
                SCOPED_TRACE(words->objectName().toStdString());
                EXPECT_TRUE(words->isVisibleTo(&window));
                const QString text = words->text();
                EXPECT_GE(text.size(), 8) << text.toStdString();
                EXPECT_FALSE(text.startsWith(QStringLiteral("walkthrough_"))) << text.toStdString();
                EXPECT_FALSE(texts.contains(text)) << "shown on an earlier page too: " << text.toStdString();
                texts.insert(text);
                const QRect at(words->mapTo(&window, QPoint(0, 0)), words->size());
                EXPECT_TRUE(picture.contains(at)) << "off the picture";
                // heightForWidth() is the height the wrapped text needs at the label's present
                // width.
                EXPECT_GE(words->height(), words->heightForWidth(words->width())) << "lines cut off";
                // On the band: the page's panel colour behind the words, and letters far lighter.
                const QRgb band = shot.pixel(at.left() + 1, at.bottom() - 1);
                // The same grey as kPanel in DrawPictures.cpp, which paints the band into the
                // picture. Changing it there means drawing the pictures again and changing it
                // here.
                EXPECT_EQ(band, qRgb(0x35, 0x35, 0x35));
                // Starting from the band's own colour gives a ratio of 1 when no letters are
                // drawn, which fails below.
                QRgb lightest = band;
                // QRect's right() and bottom() are the last pixels inside, so the loops include
                // them.
                for (int y = at.top(); y <= at.bottom(); ++y) {
                    for (int x = at.left(); x <= at.right(); ++x) {
                        if (luminance(shot.pixel(x, y)) > luminance(lightest)) {
                            lightest = shot.pixel(x, y);
                        }
                    }
                }
                // The band's luminance is about 0.036, so the lightest pixel has to reach about
                // 0.335. White letters would give a ratio of about 12.
                EXPECT_GE((luminance(lightest) + 0.05) / (luminance(band) + 0.05), 4.5) << "no legible letters drawn";
            }
            // The drawing above (or beside) the words.
            const QRect words = QRect(p->titleLabel->mapTo(&window, QPoint(0, 0)), p->titleLabel->size())
                                    .united(QRect(p->textLabel->mapTo(&window, QPoint(0, 0)), p->textLabel->size()));
            // Words that start more than a third of the way across mean a caption at the right,
            // with the drawing to its left; otherwise the drawing is above them. In a picture 450
            // wide the border is 150. The gap of 10 keeps the letters out of the count.
            const QRect drawing = words.left() - picture.left() > picture.width() / 3
                                      ? QRect(picture.topLeft(), QPoint(words.left() - 10, picture.bottom()))
                                      : QRect(picture.topLeft(), QPoint(picture.right(), words.top() - 10));
            QSet<QRgb> colours;
            int vivid = 0;
            for (int y = drawing.top(); y <= drawing.bottom(); ++y) {
                for (int x = drawing.left(); x <= drawing.right(); ++x) {
                    const QRgb px = shot.pixel(x, y);
                    colours.insert(px);
                    const int spread =
                        std::max({qRed(px), qGreen(px), qBlue(px)}) - std::min({qRed(px), qGreen(px), qBlue(px)});
                    // The spread is the strongest channel minus the weakest: 0 for any grey, and
                    // 170 for the teal (0x0d, 0xad, 0xb7) used in the drawings.
                    vivid += spread > 60 ? 1 : 0;
                }
            }
            EXPECT_GT(colours.size(), 200) << "a flat drawing";
            // More than a twentieth of the area has to be vivid: over 2800 pixels for a drawing of
            // 280 by 200.
            EXPECT_GT(vivid, drawing.width() * drawing.height() / 20) << "a grey drawing";
        }
    }
}

}  // namespace
