/*
 * Shows the queued devices as side by side pages, turns the apply buttons into attempts of the
 * flow and shows the user how each attempt ended. The queue and the shared records live in the
 * flow; cells read the address from them and carry only a page tag, which leads a click back to
 * its device. Each attempt starts through startAttempt and comes back in attemptEnded, which
 * either rebuilds the pages or closes the screen through finish. The page control holds the page
 * count that the collection view asks for, so it is updated before a reload. Collector answers are
 * heard only between appearing and disappearing.
 */
#include "AuthenticationViewController.h"

#include "AddFields.h"
#include "AppWidgets.h"
#include "AuthenticationView.h"
#include "ManualAddRules.h"
#include "QNTRModalProgressView.h"

#include "platform/MainQueue.h"
#include "platform/ui/Banner.h"
#include "platform/ui/Images.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Strings.h"
#include "platform/ui/Window.h"

#include <QFont>

#include <algorithm>
#include <chrono>

namespace adding {

using platform::ui::CollectionView;
using platform::ui::CollectionViewCell;
using platform::ui::IndexPath;
using platform::ui::LayoutAttributes;

namespace {

QString localized(const std::string& key) { return appwidgets::localized(QString::fromStdString(key)); }

QString localizedNumber(const std::string& key, long number) {
    return platform::ui::strings::fill(localized(key), {QString::number(number)});
}

bool isPad() { return platform::ui::application::idiom() == platform::ui::Idiom::Pad; }

// One page per section, each as large as the collection view, side by side.
class PageLayout : public platform::ui::CollectionViewLayout {
public:
    // The other methods read only the size and count cached here, so a resize or a changed page
    // count shows up in the frames only once the layout is prepared again.
    void prepareLayout() override {
        CollectionView* view = collectionView();
        pageSize_ = view != nullptr ? QSizeF(view->width(), view->height()) : QSizeF();
        pages_ = view != nullptr ? view->numberOfSections() : 0;
    }
    QSizeF collectionViewContentSize() const override { return QSizeF(pageSize_.width() * pages_, pageSize_.height()); }
    // Pages that merely touch the rectangle are left out. With pages 300 wide and a rectangle from
    // 300 to 600, pages 0 and 2 share just an edge with it, an overlap of zero width, so only page
    // 1 is returned.
    std::vector<LayoutAttributes> layoutAttributesForElementsInRect(QRectF rect) const override {
        std::vector<LayoutAttributes> found;
        for (int page = 0; page < pages_; ++page) {
            const QRectF frame = frameOf(page);
            if (frame.intersected(rect).width() > 0 && frame.intersected(rect).height() > 0) {
                found.push_back({IndexPath{0, page}, frame});
            }
        }
        return found;
    }
    // The section is the page and holds a single item, so any other item, or a section outside the
    // count, has no attributes.
    std::optional<LayoutAttributes> layoutAttributesForItemAtIndexPath(IndexPath path) const override {
        if (path.item != 0 || path.section < 0 || path.section >= pages_) {
            return std::nullopt;
        }
        return LayoutAttributes{path, frameOf(path.section)};
    }

private:
    QRectF frameOf(int page) const {
        return QRectF(pageSize_.width() * page, 0, pageSize_.width(), pageSize_.height());
    }
    QSizeF pageSize_;
    int pages_ = 0;
};

constexpr int kTitleHeight = 60;
constexpr int kCounterHeight = 24;
constexpr int kPageControlHeight = 20;
constexpr int kSkipHeight = 44;
constexpr int kCounterPointSize = 14;

}  // namespace

// The handler can hold a plain `this` because the flow is a member and goes away with the screen.
// The delayed callbacks further down are held by others, so they check alive_ instead.
AuthenticationViewController::AuthenticationViewController(QString nibName, ServerRequests& serverRequests)
    : ViewController(std::move(nibName)), flow_(serverRequests) {
    flow_.setEndHandler([this](const AttemptSummary& summary) { attemptEnded(summary); });
}

// The flag is lowered first, so a callback still waiting in the main queue or in a banner finds
// the screen gone and does nothing. The alert loses its delegate because it may still be on show
// and would otherwise call back into a destroyed object.
AuthenticationViewController::~AuthenticationViewController() {
    *alive_ = false;
    flow_.stopObserving();
    if (alert_ != nullptr) {
        alert_->setDelegate(nullptr);
    }
}

void AuthenticationViewController::setDelegate(AuthenticationViewControllerDelegate* delegate) { delegate_ = delegate; }

// Before the view is loaded there is no page control, and only the flow takes the queue;
// viewDidLoad then reads the count from it. Afterwards the control's count must change before the
// reload, because the number of sections comes from the control.
void AuthenticationViewController::setQueueDeviceIDs(std::vector<std::string> deviceIDs) {
    flow_.setQueueDeviceIDs(std::move(deviceIDs));
    if (pageControl != nullptr) {
        pageControl->setNumberOfPages(static_cast<int>(flow_.queueDeviceIDs().size()));
        setCurrentPage(pageControl->currentPage(), pageControl->numberOfPages());
        collectionView->reloadData();
    }
}

// The cells read their addresses from these records, so pages already on show are reloaded to pick
// up the new ones.
void AuthenticationViewController::setConnectionInfos(std::shared_ptr<ConnectionInfoMap> infos) {
    flow_.setConnectionInfos(std::move(infos));
    if (collectionView != nullptr) {
        collectionView->reloadData();
    }
}

void AuthenticationViewController::setUseHTTPS(bool useHTTPS) { flow_.setUseHTTPS(useHTTPS); }

// Creates the widgets without any geometry; viewWillLayoutSubviews places them once the root has a
// size. The texts and the cell builder follow in viewDidLoad.
void AuthenticationViewController::loadView() {
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("AuthenticationView"));
    root->setAutoFillBackground(true);
    QPalette palette = root->palette();
    palette.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x1e));
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::ButtonText, Qt::white);
    root->setPalette(palette);
    titleLabel = new QLabel(root);
    titleLabel->setObjectName(QStringLiteral("titleLabel"));
    titleLabel->setAlignment(Qt::AlignCenter);
    titleLabel->setWordWrap(true);
    pageLabel = new QLabel(root);
    pageLabel->setObjectName(QStringLiteral("pageLabel"));
    pageLabel->setAlignment(Qt::AlignCenter);
    pageLabel->setTextFormat(Qt::RichText);
    collectionView = new CollectionView(std::make_unique<PageLayout>(), root);
    collectionView->setObjectName(QStringLiteral("collectionView"));
    collectionView->setPagingEnabled(true);
    pageControl = new platform::ui::PageControl(root);
    pageControl->setObjectName(QStringLiteral("pageControl"));
    skipButton = new platform::ui::Button(root);
    skipButton->setObjectName(QStringLiteral("skipButton"));
    QObject::connect(skipButton, &QAbstractButton::clicked, skipButton, [this] { skipButtonDidTouch(); });
    setView(root);
}

void AuthenticationViewController::viewDidLoad() {
    titleLabel->setText(localized("enter_user_name_password_2"));
    skipButton->setTitle(localized("skip_and_go_to_liveview"));
    pageControl->setNumberOfPages(static_cast<int>(flow_.queueDeviceIDs().size()));
    setCurrentPage(pageControl->currentPage(), pageControl->numberOfPages());
    const bool pad = isPad();
    // Runs when a cell is created, not each time it is shown, so the connections outlive reuse.
    // They therefore capture the page and not a device ID: the device is looked up from the page's
    // tag at the moment of the click. The builder is registered before the data source is set, as
    // cells are dequeued under this identifier.
    collectionView->registerCellBuilder(kCellIdentifier, [this, pad](QWidget* parent) -> CollectionViewCell* {
        auto* page = new AuthenticationView(pad, parent);
        QObject::connect(page->applyButton, &QAbstractButton::clicked, page,
                         [this, page] { applyButtonButtonDidTouch(page); });
        QObject::connect(page->applyToAllButton, &QAbstractButton::clicked, page,
                         [this, page] { applyToAllButtonButtonDidTouch(page); });
        page->usernameField->setDelegate(this);
        page->passwordField->setDelegate(this);
        return page;
    });
    collectionView->setDataSource(this);
    collectionView->setDelegate(this);
    collectionView->setAlwaysBounceHorizontal(true);
}

// Paired with viewWillDisappear: listening and the hidden navigation bar both last exactly as long
// as the screen is on show.
void AuthenticationViewController::viewWillAppear(bool) {
    flow_.startObserving();
    if (auto* navigation = navigationController()) {
        navigation->setNavigationBarHidden(true, false);
    }
}

void AuthenticationViewController::viewWillDisappear(bool) {
    flow_.stopObserving();
    if (auto* navigation = navigationController()) {
        navigation->setNavigationBarHidden(false, false);
    }
    platform::ui::WarningBanner::dismissActive();
}

// For a root 640 high, the top part takes 10 + 60 + 24 = 94 and the bottom part 20 + 44 + 20 = 84,
// which leaves 462 for the pages. The page control then starts at 556 and the skip button at 586.
// Small roots are clamped to a size of 0, never a negative one.
void AuthenticationViewController::viewWillLayoutSubviews() {
    QWidget* root = view();
    const int width = root->width();
    const int height = root->height();
    titleLabel->setGeometry(10, 10, std::max(0, width - 20), kTitleHeight);
    pageLabel->setGeometry(0, 10 + kTitleHeight, width, kCounterHeight);
    const int top = 10 + kTitleHeight + kCounterHeight;
    const int bottom = kPageControlHeight + kSkipHeight + 20;
    // A layout pass (a rotation, the keyboard coming up) keeps the page and what is typed on it:
    // its scroll events are not the user's.
    layingOut_ = true;
    collectionView->setGeometry(0, top, width, std::max(0, height - top - bottom));
    pageControl->setGeometry(0, height - bottom, width, kPageControlHeight);
    skipButton->setGeometry(20, height - kSkipHeight - 10, std::max(0, width - 40), kSkipHeight);
    // The page frames must have the new width before the scroll, which aims at page times width.
    // After going from 320 to 480 wide, page 2 moves from 640 to 960, so the old offset would show
    // the wrong place.
    collectionView->collectionViewLayout()->invalidateLayout();
    collectionView->layoutIfNeeded();
    scrollToPage(pageControl->currentPage(), false);
    // Remembered while the flag is still up, so a later event at this same offset counts as no
    // movement and leaves the fields alone.
    lastOffsetX_ = collectionView->contentOffset().x();
    layingOut_ = false;
}

// The count comes from the page control and not from the queue, so each change of the queue has to
// reach the control before reloadData.
int AuthenticationViewController::numberOfSectionsInCollectionView(CollectionView*) {
    return pageControl != nullptr ? pageControl->numberOfPages() : 0;
}

int AuthenticationViewController::numberOfItemsInSection(CollectionView*, int) { return 1; }

// A section beyond the queue, a device without a record and a record without an address all give
// an empty label rather than a missing cell. The tag is the section plus 1, so page 0 gets tag 1
// and stays distinct from the untagged 0 of a recycled cell.
CollectionViewCell* AuthenticationViewController::cellForItemAtIndexPath(CollectionView* view, IndexPath path) {
    auto* page = dynamic_cast<AuthenticationView*>(view->dequeueReusableCell(kCellIdentifier, path));
    if (page == nullptr) {
        return nullptr;
    }
    const auto& queue = flow_.queueDeviceIDs();
    QString address;
    if (path.section >= 0 && static_cast<std::size_t>(path.section) < queue.size()) {
        const auto& infos = *flow_.connectionInfos();
        const auto record = infos.find(queue[static_cast<std::size_t>(path.section)]);
        if (record != infos.end()) {
            address = QString::fromStdString(record->second.IP.value_or(std::string()));
        }
    }
    page->deviceLabel->setText(address);
    platform::ui::setTag(*page, path.section + 1);
    return page;
}

std::vector<AuthenticationView*> AuthenticationViewController::visiblePages() const {
    std::vector<AuthenticationView*> pages;
    if (collectionView == nullptr) {
        return pages;
    }
    for (const IndexPath& path : collectionView->indexPathsForVisibleItems()) {
        if (auto* page = dynamic_cast<AuthenticationView*>(collectionView->cellForItemAtIndexPath(path))) {
            pages.push_back(page);
        }
    }
    return pages;
}

// Takes a page counted from 0 and shows it from 1: page 0 of 3 reads "1/3". It writes only the
// label, not the page control. The colour is padded to six hex digits, because without its leading
// zeros it would no longer be a valid colour in the markup.
void AuthenticationViewController::setCurrentPage(long page, long totalPage) {
    if (pageLabel == nullptr) {
        return;
    }
    QFont font = pageLabel->font();
    font.setPointSize(kCounterPointSize);
    pageLabel->setFont(font);
    // The current page in white, the slash and the count in the accent colour.
    const QString text = QStringLiteral("<span style=\"color:#ffffff\">%1</span><span style=\"color:#%2\">/%3</span>")
                             .arg(page + 1)
                             .arg(kPageCountColour, 6, 16, QLatin1Char('0'))
                             .arg(totalPage);
    pageLabel->setText(text);
}

// Rounds down to the page at the left edge: at a width of 320, an offset of 639 is still page 1
// and 640 is page 2. A negative offset, as when the first page is pulled past its edge, gives 0,
// and so does a view without width.
int AuthenticationViewController::horizontalPageNumber(const platform::ui::ScrollView* scrollView) {
    if (scrollView == nullptr || scrollView->width() <= 0) {
        return 0;
    }
    const double quotient = scrollView->contentOffset().x() / scrollView->width();
    return quotient > 0 ? static_cast<int>(quotient) : 0;
}

void AuthenticationViewController::scrollToPage(int page, bool animated) {
    if (collectionView == nullptr) {
        return;
    }
    const double width = collectionView->width();
    collectionView->scrollRectToVisible(QRectF(page * width, 0, width, collectionView->height()), animated);
}

void AuthenticationViewController::scrollViewDidScroll(platform::ui::ScrollView* scrollView) {
    const double x = scrollView->contentOffset().x();
    if (layingOut_ || x == lastOffsetX_) {
        // A layout pass, or an event that moved nothing: what the user is typing stays.
        lastOffsetX_ = x;
        return;
    }
    // A real move ends the editing and empties the visible fields, so what was typed for one
    // device is not carried along to the page of another.
    lastOffsetX_ = x;
    endEditing();
    for (AuthenticationView* page : visiblePages()) {
        page->usernameField->clear();
        page->passwordField->clear();
    }
}

// The control and the counter follow the offset only once the scrolling has come to rest, not
// during the drag. A banner still up spoke of the page just left, so it goes as well. An animated
// scroll from code ends the same way.
void AuthenticationViewController::scrollViewDidEndDecelerating(platform::ui::ScrollView* scrollView) {
    const int page = horizontalPageNumber(scrollView);
    if (page != pageControl->currentPage()) {
        pageControl->setCurrentPage(page);
    }
    setCurrentPage(pageControl->currentPage(), pageControl->numberOfPages());
    platform::ui::WarningBanner::dismissActive();
}

void AuthenticationViewController::scrollViewDidEndScrollingAnimation(platform::ui::ScrollView* scrollView) {
    scrollViewDidEndDecelerating(scrollView);
}

void AuthenticationViewController::endEditing() {
    if (view() == nullptr) {
        return;
    }
    if (QWidget* focused = view()->focusWidget()) {
        focused->clearFocus();
    }
}

void AuthenticationViewController::textFieldDidBeginEditing(platform::ui::TextField* field) {
    fields::didBeginEditing(field);
}

void AuthenticationViewController::textFieldDidEndEditing(platform::ui::TextField* field) {
    fields::didEndEditing(field);
}

// The test on the parent keeps the focus within one page: a neighbouring page's fields have
// another parent and are passed over. Returning false keeps the field from handling Return itself.
bool AuthenticationViewController::textFieldShouldReturn(platform::ui::TextField* field) {
    fields::focusNext(
        *field, [field](QWidget& next) { return &next != field && next.parentWidget() == field->parentWidget(); });
    return false;
}

bool AuthenticationViewController::textFieldShouldChangeCharacters(platform::ui::TextField* field,
                                                                   platform::ui::TextRange range,
                                                                   const QString& replacement) {
    // Both fields take a user name's limit; a line feed, typed or pasted, is never put into a
    // field but acts as Return.
    const manualadd::Typing typing = manualadd::typingDecision(
        manualadd::kPasswordTag, static_cast<int>(field->text().size()), range.length, replacement.toStdU16String());
    if (typing == manualadd::Typing::Return) {
        textFieldShouldReturn(field);
        return false;
    }
    return typing == manualadd::Typing::Accept;
}

// The common gate of both apply buttons. It gives no device while an attempt runs, while the
// success picture is up or once the screen has ended, so a click then has no effect. The tag is
// checked against the queue as it is now: a page still tagged 3 after the queue shrank to 2 gives
// nothing.
std::optional<std::string> AuthenticationViewController::deviceIDOfPage(const AuthenticationView* page) const {
    if (page == nullptr || flow_.isRunning() || finishing_ || ended_) {
        return std::nullopt;
    }
    // The cell's tag is its page plus 1; 0 while it shows none.
    const int pageTag = platform::ui::tag(*page);
    const auto& queue = flow_.queueDeviceIDs();
    if (pageTag <= 0 || static_cast<std::size_t>(pageTag) > queue.size()) {
        return std::nullopt;
    }
    return queue[static_cast<std::size_t>(pageTag - 1)];
}

// The credentials go into the record first, because the attempt sends what the record holds.
// Without a record nothing was written, and no attempt is started.
void AuthenticationViewController::applyButtonButtonDidTouch(AuthenticationView* page) {
    const std::optional<std::string> deviceID = deviceIDOfPage(page);
    if (deviceID && flow_.setCredentials(*deviceID, page->usernameField->text().toStdString(),
                                         page->passwordField->text().toStdString())) {
        applyDevice(*deviceID);
    }
}

// The page's device serves only as a check that a click may act now; the credentials go to the
// whole queue.
void AuthenticationViewController::applyToAllButtonButtonDidTouch(AuthenticationView* page) {
    if (!deviceIDOfPage(page)) {
        return;
    }
    const std::string username = page->usernameField->text().toStdString();
    const std::string password = page->passwordField->text().toStdString();
    // Capturing by reference works because startAttempt calls the function before it returns and
    // does not keep it.
    startAttempt([&] { return flow_.applyToAll(username, password); });
}

void AuthenticationViewController::applyDevice(const std::string& deviceID) { applyToAllDevices({deviceID}); }

void AuthenticationViewController::applyToAllDevices(const std::vector<std::string>& deviceIDs) {
    // A copy: the queue the IDs may come from changes when the attempt ends.
    const std::vector<std::string> ids = deviceIDs;
    startAttempt([&] { return flow_.applyToAllDevices(ids); });
}

// The progress view comes up before the start, so that an attempt ending at once still finds it
// there to dismiss or to change into the success picture. When the start is refused no ending will
// follow, so the progress view has to be taken down here.
void AuthenticationViewController::startAttempt(const std::function<bool()>& start) {
    endEditing();
    if (flow_.isRunning()) {
        return;
    }
    showProgress();
    if (!start()) {
        appwidgets::QNTRModalProgressView::dismiss();
    }
}

void AuthenticationViewController::showProgress() {
    using platform::ui::images::imageNamed;
    appwidgets::QNTRModalProgressView::setAnimationImages({imageNamed(QStringLiteral("animation_add_1.png")),
                                                           imageNamed(QStringLiteral("animation_add_2.png")),
                                                           imageNamed(QStringLiteral("animation_add_3.png"))});
    appwidgets::QNTRModalProgressView::show();
}

// Called by the flow once per finished attempt, after the stored and failed devices have left the
// queue. Full success takes its own path and returns early; every other ending first rebuilds the
// pages from what remains and then tells the user.
void AuthenticationViewController::attemptEnded(const AttemptSummary& summary) {
    if (summary.ending == AttemptEnding::AllAdded) {
        appwidgets::QNTRModalProgressView::setImage(
            platform::ui::images::imageNamed(QStringLiteral("icon_successful.png")));
        // For the second in which the success picture stays up, this flag blocks the apply and
        // skip buttons, so the timer alone closes the screen. The timer may outlive the screen,
        // hence the weak flag checked before any member is touched.
        finishing_ = true;
        platform::MainQueue::main().postAfter(std::chrono::milliseconds(1000),
                                              [this, alive = std::weak_ptr<bool>(alive_)] {
                                                  if (auto still = alive.lock(); still && *still) {
                                                      appwidgets::QNTRModalProgressView::dismiss();
                                                      finishing_ = false;
                                                      finish();
                                                  }
                                              });
        return;
    }
    if (pageControl != nullptr) {
        // With 5 devices queued, 2 stored and 1 failed, the 2 refused ones remain and the control
        // goes to 2 pages. The count is set first, since the counter and the reload both read it,
        // and the current page is read back from the control afterwards.
        pageControl->setNumberOfPages(static_cast<int>(summary.remaining));
        setCurrentPage(pageControl->currentPage(), pageControl->numberOfPages());
        collectionView->reloadData();
        collectionView->collectionViewLayout()->invalidateLayout();
        // The fewer pages can shift the offset; under this flag scrollViewDidScroll only notes the
        // new position and does not treat it as the user's scrolling.
        layingOut_ = true;
        collectionView->layoutIfNeeded();
        scrollToPage(pageControl->currentPage(), false);
        lastOffsetX_ = collectionView->contentOffset().x();
        layingOut_ = false;
    }
    appwidgets::QNTRModalProgressView::dismiss();
    switch (summary.ending) {
    case AttemptEnding::FailureAlert:
    case AttemptEnding::FailureAlertLast:
        showAlert(summary);
        break;
    case AttemptEnding::CredentialsBanner: {
        platform::ui::BannerOptions options;
        options.dismissible = true;
        // A tap on the banner takes the highlight off again. The banner keeps this callback, so it
        // checks that the screen still exists.
        options.onTap = [this, alive = std::weak_ptr<bool>(alive_)] {
            if (auto still = alive.lock(); still && *still) {
                setVisibleFieldsLook(false);
            }
        };
        if (view() != nullptr) {
            platform::ui::WarningBanner::show(*view(), localized(summary.messageKey), std::move(options));
        }
        // The pages to highlight are looked up when the delay has passed, not now, so the look
        // goes to whichever pages are visible by then.
        platform::MainQueue::main().postAfter(std::chrono::milliseconds(250),
                                              [this, alive = std::weak_ptr<bool>(alive_)] {
                                                  if (auto still = alive.lock(); still && *still) {
                                                      setVisibleFieldsLook(true);
                                                  }
                                              });
        break;
    }
    // AllAdded has already returned above and is listed only to complete the switch. Waiting needs
    // no message: the rebuilt pages are simply there to be filled in.
    case AttemptEnding::AllAdded:
    case AttemptEnding::Waiting:
        break;
    }
}

void AuthenticationViewController::setVisibleFieldsLook(bool highlighted) {
    for (AuthenticationView* page : visiblePages()) {
        for (appwidgets::QNTRTextField* field : {page->usernameField, page->passwordField}) {
            if (highlighted) {
                field->hightlightTextField();
            } else {
                field->normalTextField();
            }
        }
    }
}

// A number of 0 means the key is a plain text; any other number is filled into the key's format. A
// title number of 2 thus puts "2" into the title, while the message is decided separately by its
// own number.
void AuthenticationViewController::showAlert(const AttemptSummary& summary) {
    const QString title =
        summary.titleNumber != 0 ? localizedNumber(summary.titleKey, summary.titleNumber) : localized(summary.titleKey);
    const QString message = summary.messageNumber != 0 ? localizedNumber(summary.messageKey, summary.messageNumber)
                                                       : localized(summary.messageKey);
    auto* alert = appwidgets::QNTRAlertView::viewWithTitle(
        title, platform::ui::images::imageNamed(QStringLiteral("icon_warning.png")), message, this,
        {localized(summary.buttonKey)});
    if (alert == nullptr) {
        return;
    }
    // The tag carries the decision over to clickedFirstButton, which no longer has the summary
    // when the user answers.
    platform::ui::setTag(*alert, summary.alertTag);
    alert_ = alert;
    alert->show();
}

// A tag of 1 leaves the screen open for the pages that remain. Any other tag, and a null alert
// too, ends the screen.
void AuthenticationViewController::clickedFirstButton(appwidgets::QNTRAlertView* alert) {
    if (alert != nullptr && platform::ui::tag(*alert) == 1) {
        return;
    }
    finish();
}

// The alert is created with a single button title, so this and the third button have nothing to
// do.
void AuthenticationViewController::clickedSecondButton(appwidgets::QNTRAlertView*) {}

void AuthenticationViewController::clickedThirdButton(appwidgets::QNTRAlertView*) {}

void AuthenticationViewController::skipButtonDidTouch() {
    if (finishing_) {
        // The success ending is under way and reports itself.
        return;
    }
    finish();
}

// The skip button, an alert and the success timer all lead here, and ended_ lets only the first of
// them through, so the screen is dismissed and reported once.
void AuthenticationViewController::finish() {
    if (isBeingDismissed() || ended_) {
        return;
    }
    ended_ = true;
    endEditing();
    // Copied now because the completion runs after the dismissal. The list covers every attempt
    // made on this screen, not just the last, so devices stored earlier are reported even when the
    // user skips the rest. The delegate, in contrast, is read at the end, so one cleared in the
    // meantime is not called.
    const std::vector<std::string> added = flow_.lastAddedDeviceIDs();
    dismissViewController(true, [this, added, alive = std::weak_ptr<bool>(alive_)] {
        // The presenter keeps the screen alive until the dismissal's end.
        if (auto still = alive.lock(); still && *still && delegate_ != nullptr) {
            delegate_->authenticationDidComplete(added);
        }
    });
}

}  // namespace adding
