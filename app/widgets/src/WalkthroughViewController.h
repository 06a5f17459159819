// The first-run tour: one picture per page in a horizontally paged view, a page indicator and a
// button that ends the tour. The number of pages is the page control's, set by the interface
// file. The delegate is told walkthroughDidSkip when the button is touched, and on every scroll
// event while a drag goes more than 50 points past the last page, so it may hear it several
// times in one drag; presenters dismiss once (a dismissal under way ignores the rest).
//
// Main thread only.
#pragma once

#include "platform/ui/ScrollView.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Widgets.h"

#include "platform/ui/Window.h"

#include <QLabel>
#include <QSize>

namespace appwidgets {

// A page: a view with one picture, the last top-level object of "WalkthroughView" (or
// "WalkthroughViewiPad"). Its tag is its page number, from 1. The picture leaves a plain band
// (WalkthroughCaption.h) on which the page sets its title and text.
class WalkthroughView : public QWidget {
public:
    // nullptr when the interface file does not yield a WalkthroughView.
    static WalkthroughView* viewWithImage(const QImage& image);
    void setCaption(const QString& title, const QString& text);
    // Places the title and text on the band of the picture as the image view now shows it.
    void layoutCaption(bool landscape);
    platform::ui::ImageView* imageView = nullptr;  // outlet
    QLabel* titleLabel = nullptr;                  // outlet
    QLabel* textLabel = nullptr;                   // outlet
    // The sizes the words take where the band has room; a smaller band shrinks both together.
    int titlePointSize = 12;
    int textPointSize = 10;
};

// Each method is called only where the delegate defines it.
class WalkthroughViewControllerDelegate {
public:
    virtual ~WalkthroughViewControllerDelegate() = default;
    virtual void walkthroughDidSkip() {}
};

// The picture size of the tour, by idiom and orientation.
QSize walkthroughPictureSize(platform::ui::Idiom idiom, bool landscape);

class WalkthroughViewController : public platform::ui::ViewController, public platform::ui::ScrollViewDelegate {
public:
    // `nibName`: "WalkthroughViewControlleriPad" on a pad, "WalkthroughViewController" otherwise.
    explicit WalkthroughViewController(const QString& nibName);

    void setDelegate(WalkthroughViewControllerDelegate* delegate) { delegate_ = delegate; }
    WalkthroughViewControllerDelegate* delegate() const { return delegate_; }
    void setSkipButtonTitle(const QString& title) { skipButtonTitle_ = title; }
    const QString& skipButtonTitle() const { return skipButtonTitle_; }

    void scrollToPage(int page, bool animated);
    int horizontalPageNumber(const platform::ui::ScrollView* scrollView) const;
    void skipButtonDidTouch();

    void scrollViewDidScroll(platform::ui::ScrollView* scrollView) override;
    void scrollViewDidEndScrollingAnimation(platform::ui::ScrollView* scrollView) override;
    void scrollViewDidEndDecelerating(platform::ui::ScrollView* scrollView) override;

    // Outlets, set by the interface file.
    platform::ui::ScrollView* scrollView = nullptr;
    platform::ui::PageControl* pageControl = nullptr;
    platform::ui::Button* skipButton = nullptr;

    static constexpr int kSkipOvershoot = 50;

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewWillLayoutSubviews() override;

private:
    void updatePage(const platform::ui::ScrollView* scrollView);
    WalkthroughViewControllerDelegate* delegate_ = nullptr;
    QString skipButtonTitle_;
};

}  // namespace appwidgets
