// The layout screen's construction, lifecycle, walkthrough, activity changes, rotation, layout
// and title.
#include "LayoutViewController.h"

#include "LayoutScreenRules.h"
#include "TileArt.h"

#include "AppDelegate.h"
#include "AppWidgets.h"
#include "BatchCameraInfoCollector.h"
#include "BatchServerInfoCollector.h"
#include "GroupCatalogue.h"

#include "platform/Reachability.h"
#include "platform/UserDefaults.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Nib.h"

#include <QGuiApplication>
#include <QHBoxLayout>

namespace livelayoutscreen {

namespace {
// The toolbar's and the drag zone's picture buttons, square in the 44-point bar.
constexpr int kToolButtonSide = 36;
}  // namespace

using livelayout::LayoutSettingManager;
using livepages::GroupCatalogue;

// Creates the fixed set of streaming views that the pages reuse, one for each cell of a page. They
// start hidden and without a parent, so until they are placed in the view tree this object alone
// keeps them, and the destructor deletes them in any case. The screen starts on the empty group;
// viewWillAppear picks a real one from the catalogue.
LayoutViewController::LayoutViewController(QString nibName)
    : LayoutScreen(std::move(nibName)), snapshotWriter_(std::make_unique<QThreadPool>()) {
    // With one worker thread, two jobs given to this pool cannot run side by side.
    snapshotWriter_->setMaxThreadCount(1);
    numberOfCellsPerPage = rules::kCellsPerPage;
    streamingViews.reserve(static_cast<std::size_t>(numberOfCellsPerPage));
    for (int i = 0; i < numberOfCellsPerPage; ++i) {
        auto* view = new live::QNTRStreamingView(nullptr, QRect());
        view->setAutoReconnect(true);
        view->hide();
        streamingViews.push_back(view);
    }
    currentGroupKey = kEmptyGroup;
    layoutSetting.clear();
    highlightDeviceIDs.clear();
}

LayoutViewController::~LayoutViewController() {
    // Observers and timers go first because their callbacks hold a plain `this`; one that fired
    // during the teardown below would reach views already deleted.
    removeObservers();
    queue().cancel(backgroundSnapshotUpdaterTimer);
    queue().cancel(autoScrollTimer);
    // Blocks until the pool's jobs have ended, so none is still running while the views and
    // members are destroyed.
    snapshotWriter_->waitForDone();
    // The views may sit in the collection view, which the base class destroys after this.
    for (auto* view : streamingViews) {
        view->endStreaming();
        // Deleting a widget also takes it out of its parent's child list, so the collection view
        // does not delete it a second time later.
        delete view;
    }
    streamingViews.clear();
}

// ---- Loading ---------------------------------------------------------------------------------

void LayoutViewController::loadView() {
    // The screen's interface, phone and pad alike: the pages at the top, the page dots under
    // them, the group indicators at their sides, the toolbar at the bottom and the drag zone in
    // the toolbar's place.
    auto* root = new QWidget;
    root->setObjectName(nibName());
    root->setAutoFillBackground(true);
    QPalette palette = root->palette();
    palette.setColor(QPalette::Window, Qt::black);
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::ButtonText, QColor(0x0d, 0xad, 0xb7));
    root->setPalette(palette);

    auto grid = std::make_unique<livepages::GridLayout>();
    // The plain pointer is taken before the move hands the layout to the collection view;
    // afterwards `grid` is empty. It is used later to invalidate the layout and must not be
    // deleted here.
    collectionViewLayout = grid.get();
    collectionView = new platform::ui::CollectionView(std::move(grid), root);
    collectionView->setObjectName(QStringLiteral("collectionView"));
    collectionView->setPagingEnabled(true);
    // The cells' builder comes before the data source: setting that lays the first page out.
    livepages::LayoutViewCell::registerInterfaceFiles();
    collectionView->registerCellBuilder(livepages::LayoutViewCell::kReuseIdentifier, [](QWidget* parent) {
        return livepages::LayoutViewCell::fromInterfaceFile(parent);
    });
    collectionView->setDataSource(this);

    pageControl = new platform::ui::PageControl(root);
    pageControl->setObjectName(QStringLiteral("pageControl"));

    const auto makeIndicator = [root](bool next) {
        auto* indicator = new platform::ui::ImageView(art::groupIndicator(next), root);
        // The indicators lie over the edges of the pages, so touches have to pass through them to
        // the tiles and the scrolling below.
        indicator->setAttribute(Qt::WA_TransparentForMouseEvents);
        platform::ui::setAlpha(*indicator, 0.0);
        indicator->hide();  // until it flashes
        return indicator;
    };
    prevGroupIndicator = makeIndicator(false);
    nextGroupIndicator = makeIndicator(true);

    toolbar = new QWidget(root);
    toolbar->setObjectName(QStringLiteral("toolbar"));
    toolbar->setAutoFillBackground(true);
    QPalette bar = toolbar->palette();
    bar.setColor(QPalette::Window, QColor(0x2a, 0x2a, 0x2a));
    toolbar->setPalette(bar);
    auto* tools = new QHBoxLayout(toolbar);
    tools->setContentsMargins(8, 4, 8, 4);
    const auto makeButton = [](QWidget* parent, const QString& name, const QString& title) {
        auto* button = new platform::ui::Button(parent);
        button->setObjectName(name);
        button->setTitle(title);
        return button;
    };
    // The picture buttons show a face of their own, and another while pressed or, for the drop
    // targets, while a dragged tile is over them.
    const auto makePictureButton = [&makeButton](QWidget* parent, const QString& name, const QString& picture,
                                                 const QString& highlighted) {
        auto* button = makeButton(parent, name, QString());
        button->setBackgroundImage(art::toolPicture(picture));
        button->setBackgroundImage(art::toolPicture(highlighted), platform::ui::ControlState::Highlighted);
        button->setFixedSize(kToolButtonSide, kToolButtonSide);
        return button;
    };
    addButton = makePictureButton(toolbar, QStringLiteral("addButton"), QStringLiteral("btn_toolbar_add.png"),
                                  QStringLiteral("btn_toolbar_add_highlighted.png"));
    aboutButton = makeButton(toolbar, QStringLiteral("aboutButton"), appwidgets::localized(QStringLiteral("Settings")));
    reloadButton = makePictureButton(toolbar, QStringLiteral("reloadButton"), QStringLiteral("btn_toolbar_reload.png"),
                                     QStringLiteral("btn_toolbar_reload_highlighted.png"));
    signInButton = makeButton(toolbar, QStringLiteral("signInButton"), QString());
    tools->addWidget(addButton);
    tools->addStretch(1);
    tools->addWidget(reloadButton);
    tools->addWidget(signInButton);
    tools->addWidget(aboutButton);
    // `root` is the context object of these connections, so Qt drops them when the view is
    // destroyed, even if the buttons' handlers capture the controller.
    QObject::connect(addButton, &QPushButton::clicked, root, [this] { addButtonDidTouch(addButton); });
    QObject::connect(aboutButton, &QPushButton::clicked, root, [this] { aboutButtonDidTouch(aboutButton); });
    QObject::connect(reloadButton, &QPushButton::clicked, root, [this] { reloadButtonDidTouch(reloadButton); });
    QObject::connect(signInButton, &QPushButton::clicked, root, [this] { signInButtonDidTouch(); });

    dragZoneBar = new QWidget(root);
    dragZoneBar->setObjectName(QStringLiteral("dragZoneBar"));
    dragZoneBar->setAutoFillBackground(true);
    dragZoneBar->setPalette(bar);
    auto* zone = new QHBoxLayout(dragZoneBar);
    zone->setContentsMargins(8, 4, 8, 4);
    favoriteButton =
        makePictureButton(dragZoneBar, QStringLiteral("favoriteButton"), QStringLiteral("btn_dragzone_favorite.png"),
                          QStringLiteral("btn_dragzone_favorite_highlighted.png"));
    trashcanButton =
        makePictureButton(dragZoneBar, QStringLiteral("trashcanButton"), QStringLiteral("btn_dragzone_trashcan.png"),
                          QStringLiteral("btn_dragzone_trashcan_highlighted.png"));
    zone->addWidget(favoriteButton);
    zone->addStretch(1);
    zone->addWidget(trashcanButton);
    // The drag zone gets the same rectangle as the toolbar in viewWillLayoutSubviews, so it must
    // stay hidden until a drag needs it, or it would cover the toolbar.
    dragZoneBar->hide();

    setView(root);
    // The sign-in button was made with an empty title; its text depends on the sign-in state and
    // is filled in now that the button exists.
    refreshSignInButton();
}

void LayoutViewController::viewDidLoad() {
    collectionView->setDelegate(this);
    scrollEnabled = true;

    installGestureRecognizers();

    scrollingTriggerEdgeInsets = QMarginsF(50, 50, 50, 50);

    // The item is kept in a member as well as in the navigation item, so that
    // viewWillLayoutSubviews can put it back when the bar's list is empty.
    rightButtonItem = platform::ui::BarButtonItem{QString(), [this] { listButtonDidTouch(); }};
    rightButtonItem->image = art::toolPicture(QStringLiteral("btn_device_list.png"));
    rightButtonItem->imageSize = QSize(30, 30);
    navigationItem().rightBarButtonItems = {*rightButtonItem};
    navigationItem().hidesBackButton = true;

    // A first title of "1/1"; viewWillAppear replaces it once the tiles have been read and the
    // pages counted.
    setTitle(GroupCatalogue::titleForGroupKey(currentGroupKey), 1, 1);
    // The video views wait, hidden, in the pages from the start. A window that first receives a
    // GL view after it is shown is made again by the toolkit as a GL window, and stays black
    // until its new surface has drawn; with the views inside before it is shown, the window is
    // made once, GL from its first paint.
    // The offscreen platform has no GL: there a window holding a GL view before its first show
    // fails in the toolkit's flush, so the views join when their cells do, as before.
    const bool glWindows = QGuiApplication::platformName() != QLatin1String("offscreen");
    QWidget* content = collectionView->contentView();
    for (auto* view : streamingViews) {
        // A view that already has a parent is left where it is, since moving it here would pull it
        // out of its cell.
        if (glWindows && view->parentWidget() == nullptr) {
            view->setParent(content);
            view->hide();
        }
        addBorder(0, view);
    }
    hideDragZone();
}

// ---- Title -----------------------------------------------------------------------------------

void LayoutViewController::setTitle(const std::string& title, std::int64_t currentPage, std::int64_t totalPage) {
    // Takes a one-based page number. The cut title and the page text are also kept as plain text
    // in shownTitle_ and shownPages_, because what goes to the base class is HTML.
    const auto text = rules::titleText(QString::fromStdString(title), currentPage, totalPage, isLandscape());
    shownTitle_ = text.title;
    shownPages_ = text.pages;
    // The colour follows currentGroupKey and not the `title` argument, so the key must be updated
    // before the title is set. A server's group gets the teal title.
    const bool plainGroup = rules::isLocalGroup(currentGroupKey);
    const QString titleColour = plainGroup ? QStringLiteral("#ffffff") : QStringLiteral("#0dadb7");
    const QString current = QString::number(currentPage);
    // The page text starts with the current page, so skipping that many characters leaves the
    // rest: "12/30" with current "12" leaves "/30", which is coloured separately.
    const QString rest = text.pages.mid(current.size());
    // Two centred lines: the bold title, then the page text with the current page in white.
    const QString html =
        QStringLiteral(
            "<div align=\"center\"><span style=\"font-weight:bold; font-size:17px; color:%1\">%2</span><br/>"
            "<span style=\"font-size:10px; color:#ffffff\">%3</span>"
            "<span style=\"font-size:10px; color:#0dadb7\">%4</span></div>")
            .arg(titleColour, text.title.toHtmlEscaped(), current.toHtmlEscaped(), rest.toHtmlEscaped());
    // arg() with four strings fills the places in one pass, so a group name that contains "%3"
    // stays as typed. Escaping keeps "<" or "&" in a name from being read as markup.
    ViewController::setTitle(html);
}

void LayoutViewController::refreshTitle() {
    const std::int64_t page = pageControl ? pageControl->currentPage() : 0;
    const std::int64_t pages = pageControl ? pageControl->numberOfPages() : 0;
    // The page control counts from 0 and the title from 1, so the first of three pages reads
    // "1/3". Before the control exists this gives "1/0".
    setTitle(GroupCatalogue::titleForGroupKey(currentGroupKey), page + 1, pages);
}

void LayoutViewController::loadPageCount() {
    if (!pageControl)
        return;
    // One section of the collection view is one page. The count computed from layoutSetting is
    // used just when there is no collection view.
    std::int64_t pages =
        collectionView ? collectionView->numberOfSections() : rules::pageCount(layoutSetting, numberOfCellsPerPage);
    if (pages < 1)
        pages = 1;
    pageControl->setNumberOfPages(static_cast<int>(pages));
    // The count is set before the page, and the page is clamped to it: if the dots stood on page
    // index 4 and three pages remain, the current page becomes index 2.
    pageControl->setCurrentPage(static_cast<int>(rules::clampPage(pageControl->currentPage(), pages)));
}

// ---- Appearance ------------------------------------------------------------------------------

void LayoutViewController::viewWillAppear(bool /*animated*/) {
    // True when no earlier appearance was recorded. handleViewDidAppear reads it to choose a full
    // group switch over a restart.
    movingToParent_ = !appearedBefore_;
    appearedBefore_ = true;
    // The cached order is refreshed before it is read below, so groups added or removed on other
    // screens are taken into account.
    GroupCatalogue::initCachedOrderedGroupItems();
    // A group is picked just when none is shown, so a return from another screen keeps the user's
    // group. With an empty catalogue the key stays at the empty group.
    if (currentGroupKey == kEmptyGroup) {
        const auto catalogue = GroupCatalogue::cachedOrderedGroupItems();
        if (!catalogue.empty())
            currentGroupKey = rules::initialGroupKey(catalogue);
    }
    // Read again on each appearance, and before reloadData() below, so the cells are built from
    // the current tiles of the group.
    layoutSetting = LayoutSettingManager::layoutSettingForGroup(currentGroupKey);
    // The button is offered in snapshot mode, that is, when streaming is switched off in the user
    // defaults.
    if (reloadButton)
        reloadButton->setVisible(snapshotMode());
    // A sign-in or a sign-out happens on other screens: the entry reads the state on return.
    refreshSignInButton();
    refreshTitle();
    if (isLandscape()) {
        if (auto* nav = navigationController())
            nav->setNavigationBarHidden(false, false);
        if (toolbar)
            toolbar->show();
    }
    // reloadForCurrentUser reads this flag to decide between switching group at once and leaving
    // it to the next appearance.
    onScreen_ = true;
    registerObservers();
    installTitleTap();
    if (navbarTapGestureRecognizer)
        navbarTapGestureRecognizer->setEnabled(true);
    // Has to come before loadPageCount(), which takes its count from the collection view's
    // sections.
    if (collectionView)
        collectionView->reloadData();
    // The page count follows the tiles on every appearance, so the title and the edge pulls
    // never work from a count of 0.
    loadPageCount();
    refreshTitle();
}

void LayoutViewController::viewDidAppear(bool /*animated*/) {
    auto& defaults = platform::UserDefaults::standard();
    if (defaults.boolean(kSkipWalkthroughKey).value_or(false)) {
        handleViewDidAppear();
        return;
    }
    // The key is stored before the walkthrough is presented, so it is not presented again if the
    // app ends while it is open. This path returns without starting the tiles or the snapshot
    // timer.
    defaults.set(kSkipWalkthroughKey, platform::Value(true));
    defaults.synchronize();
    walkthrough_ = std::make_shared<appwidgets::WalkthroughViewController>(
        isPad() ? QStringLiteral("WalkthroughViewControlleriPad") : QStringLiteral("WalkthroughViewController"));
    walkthrough_->setDelegate(this);
    walkthrough_->setSkipButtonTitle(appwidgets::localized(QStringLiteral("get_started")));
    presentViewController(walkthrough_, true);
}

void LayoutViewController::walkthroughDidSkip() {
    // The walkthrough is released in the completion, so it stays alive while it is being
    // dismissed.
    dismissViewController(true, [this] { walkthrough_.reset(); });
}

void LayoutViewController::handleViewDidAppear() {
    // Decides how the tiles come up. The highlight case does nothing in this switch because
    // switchTohighlightDevices further down does the work; after a forced reload with devices
    // waiting, both the group switch and the highlight run, in that order.
    switch (rules::appearanceStart(forceReloadLayout, movingToParent_, bShouldSwitchToHighlightDevices)) {
    case rules::AppearanceStart::SwitchGroup:
        forceReloadLayout = false;
        switchToGroup(currentGroupKey);
        break;
    case rules::AppearanceStart::Restart:
        restartTilesAfterDelay();
        break;
    case rules::AppearanceStart::Highlight:
        break;
    }
    // Cleared once the choice has been made, so a later pass restarts the tiles unless a reload is
    // forced or devices are waiting.
    movingToParent_ = false;

    // The old timer is cancelled before a new one is made; otherwise repeated appearances would
    // leave several of them caching snapshots.
    queue().cancel(backgroundSnapshotUpdaterTimer);
    // The callback holds a plain `this`. The weak pointer expires when the screen is destroyed,
    // and the callback then does nothing.
    std::weak_ptr<std::uint64_t> alive = stepGeneration_;
    backgroundSnapshotUpdaterTimer = queue().timer(kSnapshotInterval, [this, alive] {
        if (!alive.expired())
            cacheSnapshot();
    });

    if (bShouldSwitchToHighlightDevices) {
        // The hint is the alternative to a highlight. It needs an empty group that is not a
        // server's and a reachable network.
        switchTohighlightDevices(highlightDeviceIDs);
    } else if (LayoutSettingManager::isAllEmptyForGroup(currentGroupKey) && rules::isLocalGroup(currentGroupKey) &&
               bReachabilityStatusIsReachable) {
        showHintPopover();
    }
}

void LayoutViewController::switchTohighlightDevices(const std::vector<std::string>& deviceIDs) {
    // The request is used up before anything else happens, so the next appearance does not jump to
    // the same devices again.
    bShouldSwitchToHighlightDevices = false;
    const auto step = rules::highlightStep(deviceIDs);
    switch (step.kind) {
    case rules::HighlightStep::Kind::ServerGroup:
        // Must be set before switchToGroup(), so that it is already in place while the switch
        // runs.
        bShouldScrollToLastPageOfGroup = true;
        // The server's device ID doubles as the key of its group.
        switchToGroup(step.deviceID);
        break;
    case rules::HighlightStep::Kind::CameraGroup:
        switchToGroup(kSingleCameraGroup);
        // The scroll waits for the group switch to settle. The ID is copied into the step because
        // `step` is gone by then, and as a delayed step it is dropped if the screen disappears
        // first.
        afterDelay(kSettleDelay, [this, id = step.deviceID] { scrollToCamera(id); });
        break;
    case rules::HighlightStep::Kind::Restart:
        // Nothing to show: the tiles the disappearance stopped come back as on any return.
        restartTilesAfterDelay();
        break;
    }
}

void LayoutViewController::viewWillDisappear(bool /*animated*/) {
    if (dragView) {
        delete dragView.data();
        dragView = nullptr;
    }
    if (groupListPopoverController)
        groupListPopoverController->dismissAnimated(true);
    if (navbarTapGestureRecognizer)
        navbarTapGestureRecognizer->setEnabled(false);
    if (auto* nav = navigationController())
        nav->setNavigationBarHidden(false, false);
    removeObservers();
    // Waiting steps are cancelled before the streams end; a restart still in the queue would
    // otherwise start them again on a screen that is no longer shown.
    cancelDelayedSteps();
    onScreen_ = false;
    streamEnd();
}

void LayoutViewController::viewDidDisappear(bool /*animated*/) {
    // Cancelled and then reset to an empty handle, so a later cancel, in the destructor for
    // instance, does not refer to the old timer.
    queue().cancel(backgroundSnapshotUpdaterTimer);
    backgroundSnapshotUpdaterTimer = {};
    queue().cancel(autoScrollTimer);
    autoScrollTimer = {};
}

// ---- Activity --------------------------------------------------------------------------------

void LayoutViewController::applicationResignActive(const platform::Notification& /*notification*/) {
    // Same order as on disappearance: a restart that is still waiting must not bring the streams
    // back once the app is inactive.
    cancelDelayedSteps();
    streamEnd();
}

void LayoutViewController::applicationBecomeActive(const platform::Notification& /*notification*/) {
    restartTilesAfterDelay();
}

void LayoutViewController::restartTilesAfterDelay() {
    // The streams stop at once and come back after the settle delay. The count is loaded before
    // the title and the group indicators are updated, since both are about the current page and
    // the number of pages.
    streamEnd();
    afterDelay(kSettleDelay, [this] {
        scrollEnabled = true;
        loadPageCount();
        refreshTitle();
        willDisplayGroupIndicator();
        streamStart();
    });
}

// ---- Delayed steps ---------------------------------------------------------------------------

void LayoutViewController::afterDelay(std::chrono::milliseconds delay, std::function<void()> step) {
    // A step remembers the generation number at the time it was posted and runs just when that
    // number is unchanged. The weak pointer covers a screen destroyed in the meantime: lock()
    // gives null and the step, with the `this` it captured, is not run.
    std::weak_ptr<std::uint64_t> generation = stepGeneration_;
    const std::uint64_t token = *stepGeneration_;
    queue().postAfter(delay, [generation, token, step = std::move(step)] {
        // The generation lives as long as the screen; a newer one means the step was overtaken.
        const auto current = generation.lock();
        if (current && *current == token)
            step();
    });
}

// Nothing leaves the queue; raising the number makes the waiting steps stale. Steps posted at 4
// are skipped once it is 5, while steps posted afterwards carry 5 and run.
void LayoutViewController::cancelDelayedSteps() { ++*stepGeneration_; }

// ---- Rotation and layout ---------------------------------------------------------------------

void LayoutViewController::willAnimateRotationToInterfaceOrientation(platform::ui::Orientation /*orientation*/,
                                                                     double /*duration*/) {
    // Called from viewWillLayoutSubviews before the new geometry is set. It brings the bars back
    // and abandons whatever depends on the old layout: an open popover, a running drag and the
    // selected tile.
    if (auto* nav = navigationController())
        nav->setNavigationBarHidden(false, false);
    if (toolbar)
        toolbar->show();
    if (collectionView) {
        collectionView->reloadData();
        if (collectionViewLayout)
            collectionViewLayout->invalidateLayout();
    }
    if (groupListPopoverController && groupListPopoverController->isPopoverVisible()) {
        // The popover is closed without animation and remembered, so that
        // didRotateFromInterfaceOrientation can open it again in the new layout.
        groupListPopoverController->dismissAnimated(false);
        shouldPresentGroupListPopover = true;
    }
    if (dragView) {
        delete dragView.data();
        dragView = nullptr;
    }
    hideDragZone();
    // The selection belongs to the drag that was just dropped, so it is cleared with it, and the
    // borders are removed from the views and the visible cells.
    selectedItemIndexPath.reset();
    selectedViewCellSetting.reset();
    for (auto* view : streamingViews)
        addBorder(0, view);
    if (collectionView) {
        for (auto* cell : collectionView->visibleCells())
            addBorder(0, cell);
    }
}

void LayoutViewController::didRotateFromInterfaceOrientation(platform::ui::Orientation /*from*/) {
    // The streaming views are placed first, then the popover is shown again. The flag is cleared
    // before that, so one rotation reopens it once.
    layoutStream();
    if (shouldPresentGroupListPopover) {
        shouldPresentGroupListPopover = false;
        showGroupListPopover();
    }
}

void LayoutViewController::viewWillLayoutSubviews() {
    QWidget* root = view();
    // The orientation comes from the window that holds the view, and from the application while
    // the view is not in such a window.
    const auto orientation = [this] {
        auto* window = dynamic_cast<platform::ui::Window*>(view()->window());
        return window ? window->orientation() : platform::ui::application::statusBarOrientation();
    }();
    const std::optional<platform::ui::Orientation> previous = lastOrientation_;
    // Just a change between portrait and landscape counts as a rotation. The first layout has no
    // previous orientation and so is not one.
    const bool rotated = previous && platform::ui::isLandscape(*previous) != platform::ui::isLandscape(orientation);
    // Stored before the rotation handler runs, so a layout pass set off by that handler compares
    // equal and does not handle the rotation twice.
    lastOrientation_ = orientation;
    if (rotated)
        willAnimateRotationToInterfaceOrientation(orientation, 0.0);

    refreshTitle();
    if (toolbar && !(dragZoneBar && dragZoneBar->isVisible()))
        toolbar->show();
    if (navigationItem().rightBarButtonItems.empty() && rightButtonItem)
        navigationItem().rightBarButtonItems = {*rightButtonItem};

    auto* window = root->window();
    // A widget without a parent is its own window in Qt; the size of the main screen is then used,
    // and the view's own size if that is empty too.
    const QSizeF screen = window && window != root ? QSizeF(window->size())
                                                   : QSizeF(platform::ui::application::mainScreenBounds().size());
    const QSizeF size =
        rules::collectionViewSize(orientation, isPad() ? platform::ui::Idiom::Pad : platform::ui::Idiom::Phone,
                                  screen.isEmpty() ? QSizeF(root->size()) : screen);
    const int width = static_cast<int>(std::lround(size.width()));
    const int height = static_cast<int>(std::lround(size.height()));
    if (collectionView) {
        collectionView->setGeometry(0, 0, width, height);
        if (collectionViewLayout)
            collectionViewLayout->invalidateLayout();
    }
    // Under the pages: the dots; at the bottom: the toolbar, or the drag zone in its place.
    const int barHeight = 44;
    // The bar takes the bottom 44 points: a view 504 high puts it at 460. The maximum keeps its
    // top at 0 in a view lower than the bar.
    const QRect bar(0, std::max(0, root->height() - barHeight), root->width(), barHeight);
    // The dots sit right under the pages, but no lower than 20 above the bar. With the bar at 460,
    // pages 360 high put them at 360 and pages 450 high at 440, over the bottom of the pages.
    if (pageControl)
        pageControl->setGeometry(0, std::min(height, bar.top() - 20), root->width(), 20);
    if (toolbar)
        toolbar->setGeometry(bar);
    if (dragZoneBar)
        dragZoneBar->setGeometry(bar);
    // Both indicators are 24 by 48 and centred on the page area: a height of 360 puts their top at
    // 156.
    if (prevGroupIndicator)
        prevGroupIndicator->setGeometry(0, height / 2 - 24, 24, 48);
    if (nextGroupIndicator)
        nextGroupIndicator->setGeometry(width - 24, height / 2 - 24, 24, 48);
    // Raised above the collection view, which fills the same area and could otherwise hide them.
    if (prevGroupIndicator)
        prevGroupIndicator->raise();
    if (nextGroupIndicator)
        nextGroupIndicator->raise();
    layoutStream();
    // Runs last, so a popover that is shown again finds the new geometry. `rotated` implies that
    // `previous` has a value.
    if (rotated)
        didRotateFromInterfaceOrientation(*previous);
}

// ---- Observers -------------------------------------------------------------------------------

void LayoutViewController::registerObservers() {
    // Dropping the old registrations first makes repeated calls harmless; without it a second
    // appearance in a row would deliver each notification twice.
    removeObservers();
    auto& center = platform::NotificationCenter::defaultCenter();
    const auto observe = [&](const char* name, const void* sender,
                             void (LayoutViewController::*handler)(const platform::Notification&)) {
        // The callback keeps a plain `this`, so the token is stored and must be removed before the
        // screen goes. viewWillDisappear and the destructor both do that.
        observers_.push_back(
            center.addObserver(std::string(name), sender, nullptr,
                               [this, handler](const platform::Notification& n) { (this->*handler)(n); }));
    };
    observe("UIApplicationWillResignActiveNotification", nullptr, &LayoutViewController::applicationResignActive);
    observe("UIApplicationDidBecomeActiveNotification", nullptr, &LayoutViewController::applicationBecomeActive);
    observe(kProgressOverlayTouchNotification, nullptr, &LayoutViewController::progressOverlayDidTouch);
    observe(platform::Reachability::kChangedNotification, nullptr, &LayoutViewController::reachabilityChanged);
    observe("FisheyeDewrapTypeUpdateNotification", nullptr, &LayoutViewController::fisheyeDewrapTypeUpdated);
    observe(devices::BatchCameraInfoCollector::kCameraInfoCollectCompleted,
            &devices::BatchCameraInfoCollector::sharedObject(),
            &LayoutViewController::cameraInfoCollectCollectDidComplete);
    observe(devices::BatchServerInfoCollector::kServerNameCollectCompleted,
            &devices::BatchServerInfoCollector::sharedObject(), &LayoutViewController::serverNameCollectDidComplete);
    observe(devices::BatchServerInfoCollector::kServerNodeInfoCollectCompleted,
            &devices::BatchServerInfoCollector::sharedObject(),
            &LayoutViewController::cameraNodeInfoCollectDidComplete);
}

void LayoutViewController::removeObservers() {
    auto& center = platform::NotificationCenter::defaultCenter();
    for (const auto& token : observers_)
        center.removeObserver(token);
    observers_.clear();
}

// ---- Sign-in and small helpers ---------------------------------------------------------------

void LayoutViewController::highlightAddedDevices(const std::vector<std::string>& deviceIDs) {
    // Just records the request; the switch happens in the next handleViewDidAppear. An empty list
    // ends there in a plain restart of the tiles.
    highlightDeviceIDs = deviceIDs;
    bShouldSwitchToHighlightDevices = true;
}

void LayoutViewController::reloadForCurrentUser() {
    // The streams end before the group and its tiles are cleared, and the reload then empties the
    // pages, so nothing of the previous user stays on show.
    streamEnd();
    currentGroupKey = kEmptyGroup;
    layoutSetting.clear();
    if (collectionView)
        collectionView->reloadData();
    refreshSignInButton();
    if (!onScreen_) {
        // The next appearance picks the new user's first group and switches to it in full, as
        // on the first appearance (whatever page the old user's group was on).
        forceReloadLayout = true;
        return;
    }
    // On screen the switch happens now, so the catalogue is read again first. If it is empty, the
    // switch goes to the empty group.
    GroupCatalogue::initCachedOrderedGroupItems();
    const auto catalogue = GroupCatalogue::cachedOrderedGroupItems();
    if (!catalogue.empty())
        currentGroupKey = rules::initialGroupKey(catalogue);
    switchToGroup(currentGroupKey);
}

bool LayoutViewController::signedIn() const {
    auto* app = appshell::AppDelegate::shared();
    // The app delegate's defaults are used when there is a delegate, the standard ones otherwise.
    // A missing value reads as signed out.
    auto& defaults = app != nullptr ? app->defaults() : platform::UserDefaults::standard();
    return defaults.boolean("logged_in").value_or(false);
}

void LayoutViewController::refreshSignInButton() {
    if (signInButton)
        signInButton->setTitle(
            appwidgets::localized(signedIn() ? QStringLiteral("log_out") : QStringLiteral("log_in")));
}

void LayoutViewController::signInButtonDidTouch() {
    // Ignored during a drag, so another screen does not open while a tile is being held.
    if (dragView)
        return;
    auto* app = appshell::AppDelegate::shared();
    if (app == nullptr)
        return;
    if (signedIn())
        app->showSignOutFrom(*this);
    else
        app->openSignIn(true);
}

std::int64_t LayoutViewController::currentPage() const { return pageControl ? pageControl->currentPage() : 0; }

bool LayoutViewController::snapshotMode() const {
    // A missing setting reads as false, which leaves streaming on.
    return platform::UserDefaults::standard().boolean(kDisableStreamingKey).value_or(false);
}

bool LayoutViewController::isPad() const {
    // The view is consulted just when it is loaded, so asking this early does not touch a view
    // that is not there. The window's own idiom is preferred to the application's; the cast is
    // needed because view() is not const.
    if (isViewLoaded()) {
        if (auto* window =
                dynamic_cast<platform::ui::Window*>(const_cast<LayoutViewController*>(this)->view()->window()))
            return window->idiom() == platform::ui::Idiom::Pad;
    }
    return platform::ui::application::idiom() == platform::ui::Idiom::Pad;
}

bool LayoutViewController::isLandscape() const {
    // Follows the same order as isPad(): the window's orientation first, then the status bar's.
    if (isViewLoaded()) {
        if (auto* window =
                dynamic_cast<platform::ui::Window*>(const_cast<LayoutViewController*>(this)->view()->window()))
            return platform::ui::isLandscape(window->orientation());
    }
    return platform::ui::isLandscape(platform::ui::application::statusBarOrientation());
}

platform::ui::ImageCache& LayoutViewController::imageCache() const {
    // A cache set on this screen takes precedence over the shared one.
    return imageCache_ != nullptr ? *imageCache_ : platform::ui::ImageCache::shared();
}

platform::MainQueue& LayoutViewController::queue() const { return platform::MainQueue::main(); }

livepages::LayoutViewCell* LayoutViewController::layoutCellAt(IndexPath path) const {
    if (!collectionView)
        return nullptr;
    // The cast gives null when there is no cell at the path or it is of another type, so callers
    // have to check the result.
    return dynamic_cast<livepages::LayoutViewCell*>(collectionView->cellForItemAtIndexPath(path));
}

}  // namespace livelayoutscreen
