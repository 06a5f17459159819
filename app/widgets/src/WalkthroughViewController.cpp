#include "WalkthroughViewController.h"

#include "AppWidgets.h"
#include "platform/ui/Images.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Nib.h"
#include "platform/ui/Strings.h"
#include "platform/ui/Window.h"

#include <cmath>

namespace appwidgets {

using namespace platform::ui;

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
    for (int n = 1; n <= pageControl->numberOfPages(); ++n) {
        const QString name = strings::fill(QStringLiteral("walkthrough%d.png"), {QString::number(n)});
        WalkthroughView* page = WalkthroughView::viewWithImage(images::imageNamed(name));
        if (page == nullptr) {
            continue;
        }
        setTag(*page, n);
        page->setParent(scrollView->contentView());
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
        nav->setNavigationBarHidden(false, false);
    }
}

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
        if (page == nullptr) {
            continue;
        }
        const int n = tag(*page);
        const QString name = landscape ? strings::fill(QStringLiteral("walkthrough%ld_l.png"), {QString::number(n)})
                                       : strings::fill(QStringLiteral("walkthrough%ld.png"), {QString::number(n)});
        if (page->imageView != nullptr) {
            page->imageView->setImage(images::imageNamed(name));
            page->imageView->resize(pictureSize);
        }
        page->setGeometry((n - 1) * width, 0, page->width(), page->height());
    }
    scrollView->setContentSize(QSizeF(static_cast<double>(width) * pageControl->numberOfPages(), height));
    scrollToPage(pageControl->currentPage(), false);
}

void WalkthroughViewController::scrollToPage(int page, bool animated) {
    if (scrollView == nullptr) {
        return;
    }
    const QSize size = scrollView->size();
    scrollView->scrollRectToVisible(QRectF(static_cast<double>(page) * size.width(), 0, size.width(), size.height()), animated);
}

int WalkthroughViewController::horizontalPageNumber(const ScrollView* view) const {
    if (view == nullptr || view->width() <= 0) {
        return 0;
    }
    const double quotient = view->contentOffset().x() / view->width();
    return quotient > 0 ? static_cast<int>(std::floor(quotient)) : 0;
}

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
