/*
 * Builds the tour's pages inside a scroll view, lays them out for the current orientation and
 * keeps the page control in step with the scrolling. viewDidLoad() creates one page per
 * page-control entry and tags it with its number; viewWillLayoutSubviews() later uses that tag to
 * choose each page's picture and position. The delegate hears of a skip from the button or from a
 * scroll far enough past the last page.
 */
#include "WalkthroughViewController.h"

#include "AppWidgets.h"
#include "WalkthroughCaption.h"
#include "platform/ui/Images.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Nib.h"
#include "platform/ui/Strings.h"
#include "platform/ui/Window.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace appwidgets {

using namespace platform::ui;

namespace {

// The words of page n: what a tile, a double tap and a long press do. None past the third.
std::pair<QString, QString> pageWords(int n) {
    switch (n) {
    case 1:
        return {localized(QStringLiteral("walkthrough_tiles_title")),
                localized(QStringLiteral("walkthrough_tiles_text"))};
    case 2:
        return {localized(QStringLiteral("walkthrough_double_tap_title")),
                localized(QStringLiteral("walkthrough_double_tap_text"))};
    case 3:
        return {localized(QStringLiteral("walkthrough_long_press_title")),
                localized(QStringLiteral("walkthrough_long_press_text"))};
    default:
        return {};
    }
}

}  // namespace

// Returns nullptr when the interface file yields no such view. Otherwise release() hands the page
// to the caller, which must give it a parent or delete it.
WalkthroughView* WalkthroughView::viewWithImage(const QImage& image) {
    loadResources();
    auto view = nib::takeLast<WalkthroughView>(nib::load(nib::nameForIdiom(QStringLiteral("WalkthroughView"))));
    if (view == nullptr) {
        return nullptr;
    }
    if (view->imageView != nullptr) {
        view->imageView->setImage(image);
    }
    return view.release();
}

void WalkthroughView::setCaption(const QString& title, const QString& text) {
    if (titleLabel != nullptr) {
        titleLabel->setText(title);
    }
    if (textLabel != nullptr) {
        textLabel->setText(text);
    }
}

// Fits the title and text into the picture's caption band. The band is derived from the image
// view's present size and position, so the picture must be resized before this is called.
void WalkthroughView::layoutCaption(bool landscape) {
    if (imageView == nullptr || titleLabel == nullptr || textLabel == nullptr) {
        return;
    }
    const QRect band =
        walkthroughCaptionBand(imageView->size(), landscape).toAlignedRect().translated(imageView->pos());
    // Clear of the band's rounded corners and of the accent stripe along its top (or left) edge.
    const int margin = std::max(8, band.width() / 18);
    // On the upright 287 by 330 phone picture the band is 259 wide, so margin is 259 / 18 = 14 and
    // the words get 259 - 28 = 231.
    const QRect inner =
        band.adjusted(landscape ? margin + 6 : margin, landscape ? margin : margin + 4, -margin, -margin / 2);
    const int gap = margin / 2;
    // The largest sizes, a point at a time, at which both fit; below kSmallest the text is cut
    // rather than shrunk out of reading.
    constexpr int kSmallest = 8;
    int titleHeight = 0;
    int textHeight = 0;
    // Each pass starts from titlePointSize and textPointSize, not from the labels' current fonts,
    // so the words can grow again when a later layout has more room. With sizes 20 and 12 the text
    // stops at 8 after four steps while the title goes on shrinking; the loop ends at the latest
    // when both are at 8.
    for (int less = 0;; ++less) {
        QFont titleFont = titleLabel->font();
        titleFont.setPointSize(std::max(kSmallest, titlePointSize - less));
        titleLabel->setFont(titleFont);
        QFont textFont = textLabel->font();
        textFont.setPointSize(std::max(kSmallest, textPointSize - less));
        textLabel->setFont(textFont);
        titleHeight = titleLabel->heightForWidth(inner.width());
        textHeight = textLabel->heightForWidth(inner.width());
        if (titleHeight + gap + textHeight <= inner.height() ||
            (titleFont.pointSize() == kSmallest && textFont.pointSize() == kSmallest)) {
            break;
        }
    }
    titleLabel->setGeometry(inner.left(), inner.top(), inner.width(), titleHeight);
    // The text gets all the height left under the title; max() keeps it from going negative when
    // the title alone overfills the band.
    textLabel->setGeometry(inner.left(), inner.top() + titleHeight + gap, inner.width(),
                           std::max(0, inner.height() - titleHeight - gap));
    titleLabel->raise();
    textLabel->raise();
}

QSize walkthroughPictureSize(Idiom idiom, bool landscape) {
    if (idiom == Idiom::Pad) {
        return landscape ? QSize(570, 214) : QSize(364, 418);
    }
    return landscape ? QSize(450, 169) : QSize(287, 330);
}

WalkthroughViewController::WalkthroughViewController(const QString& nibName) : ViewController(nibName) {
    loadResources();
}

void WalkthroughViewController::viewDidLoad() {
    if (scrollView == nullptr || pageControl == nullptr || skipButton == nullptr) {
        return;  // a layout without the outlets shows an empty screen
    }
    scrollView->setDelegate(this);
    // Page numbers start at 1 here and in the picture names, while the page control counts from 0.
    for (int n = 1; n <= pageControl->numberOfPages(); ++n) {
        const QString name = strings::fill(QStringLiteral("walkthrough%d.png"), {QString::number(n)});
        WalkthroughView* page = WalkthroughView::viewWithImage(images::imageNamed(name));
        if (page == nullptr) {
            // A page that fails to load leaves a gap; the others keep their numbers and so their
            // places.
            continue;
        }
        setTag(*page, n);
        const auto [title, text] = pageWords(n);
        page->setCaption(title, text);
        page->setParent(scrollView->contentView());
        // Qt hides a widget when its parent changes, so it has to be shown explicitly.
        page->show();
    }
    scrollView->setBorder(Qt::white, 5);
    skipButton->setTitle(skipButtonTitle_);
}

void WalkthroughViewController::viewWillAppear(bool) {
    if (NavigationController* nav = navigationController()) {
        nav->setNavigationBarHidden(true, false);
    }
}

void WalkthroughViewController::viewWillDisappear(bool) {
    if (NavigationController* nav = navigationController()) {
        // Shows the bar whatever its state was before the tour appeared.
        nav->setNavigationBarHidden(false, false);
    }
}

// Runs at each layout, so a rotation swaps the pictures, refits the captions and moves the pages
// to the new width.
void WalkthroughViewController::viewWillLayoutSubviews() {
    if (scrollView == nullptr || pageControl == nullptr) {
        return;
    }
    const bool landscape = isLandscape(application::statusBarOrientation());
    const QSize pictureSize = walkthroughPictureSize(application::idiom(), landscape);
    const int width = scrollView->width();
    const int height = scrollView->height();
    for (QObject* child : scrollView->contentView()->children()) {
        auto* page = dynamic_cast<WalkthroughView*>(child);
        // The content view may hold other children; only tour pages are laid out.
        if (page == nullptr) {
            continue;
        }
        const int n = tag(*page);
        const QString name = landscape ? strings::fill(QStringLiteral("walkthrough%ld_l.png"), {QString::number(n)})
                                       : strings::fill(QStringLiteral("walkthrough%ld.png"), {QString::number(n)});
        if (page->imageView != nullptr) {
            page->imageView->setImage(images::imageNamed(name));
            // Must come before layoutCaption(), which measures the image view.
            page->imageView->resize(pictureSize);
            page->layoutCaption(landscape);
        }
        // Placed by tag, not by order among the children: at a width of 320, page 3 starts at 640.
        page->setGeometry((n - 1) * width, 0, page->width(), page->height());
    }
    // Set before scrolling, so that the current page's rectangle lies within the content.
    scrollView->setContentSize(QSizeF(static_cast<double>(width) * pageControl->numberOfPages(), height));
    // An offset from the old width would point elsewhere: 320 is page 1 at a width of 320, but
    // only part of the way there at 480. Scrolling again without animation keeps the same page in
    // view.
    scrollToPage(pageControl->currentPage(), false);
}

void WalkthroughViewController::scrollToPage(int page, bool animated) {
    if (scrollView == nullptr) {
        return;
    }
    const QSize size = scrollView->size();
    scrollView->scrollRectToVisible(QRectF(static_cast<double>(page) * size.width(), 0, size.width(), size.height()),
                                    animated);
}

// Gives the zero-based page at the left edge, rounded down: at a width of 320, offset 500 gives 1
// and offset 319 gives 0. A pull before the first page, or a view with no width, gives 0.
int WalkthroughViewController::horizontalPageNumber(const ScrollView* view) const {
    if (view == nullptr || view->width() <= 0) {
        return 0;
    }
    const double quotient = view->contentOffset().x() / view->width();
    return quotient > 0 ? static_cast<int>(std::floor(quotient)) : 0;
}

// Called when a scroll comes to rest, so the page control does not change while the pages are
// still moving.
void WalkthroughViewController::updatePage(const ScrollView* view) {
    const int page = horizontalPageNumber(view);
    if (pageControl != nullptr && page != pageControl->currentPage()) {
        pageControl->setCurrentPage(page);
    }
}

void WalkthroughViewController::scrollViewDidScroll(ScrollView* view) {
    if (pageControl == nullptr || view == nullptr) {
        return;
    }
    // The limit is computed in single precision, as the tour has always done.
    const float limit = static_cast<float>(view->width()) * static_cast<float>(pageControl->numberOfPages() - 1) +
                        static_cast<float>(kSkipOvershoot);
    // With three pages 320 wide the last one rests at 640, so the skip needs an offset beyond 640
    // plus kSkipOvershoot.
    if (view->contentOffset().x() > limit && delegate_ != nullptr) {
        delegate_->walkthroughDidSkip();
    }
}

void WalkthroughViewController::scrollViewDidEndScrollingAnimation(ScrollView* view) { updatePage(view); }

void WalkthroughViewController::scrollViewDidEndDecelerating(ScrollView* view) { updatePage(view); }

void WalkthroughViewController::skipButtonDidTouch() {
    if (delegate_ != nullptr) {
        delegate_->walkthroughDidSkip();
    }
}

}  // namespace appwidgets
